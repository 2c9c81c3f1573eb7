/*
 * Writes a study as a TOML file and reads one back, refusing any key or table it does not know.
 * StudyDocumentText builds the text by hand, quoting strings with TomlString and numbers with
 * TomlNumber. ParseStudyDocument lets toml++ parse the text, then walks the tree with one
 * CTableReader per table; their per-key readers fill a fresh StudyDocument and stop at the first
 * error, whose message starts with the source line. ReadStudy checks keys that depend on each
 * other after its whole table is read, since TOML keys come in any order. CollectShardDocuments
 * reads each shard's file and requires all of them to describe the same study.
 */
#include "StudyDocument.h"

#include "NumberText.h"
#include "PathWalk.h"
#include "StudyPlan.h"
#include "StudyValues.h"

// The one file that reads TOML: toml++ is header-only and heavy to compile.
#include <toml++/toml.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <functional>
#include <optional>

#ifndef BATTSIM_VERSION
// Without a version from the build, StudyProgramName gives "battsim unknown".
#define BATTSIM_VERSION "unknown"
#endif

namespace battsim {

namespace {

// TOML comment lines at the head of every written file; the reader skips them.
const char* const kHeadComment =
    "# battsim study: the model, kind, values and run settings of one study;\n"
    "# 'battsim-cli study --file THIS-FILE --out DIR' runs it again.\n";

// The loads as the file names them.
const char* LoadName(LoadKind load)
{
    switch (load) {
    case LoadKind::Current:
        return "current";
    case LoadKind::Power:
        return "power";
    case LoadKind::Resistance:
        return "resistance";
    case LoadKind::Voltage:
        return "voltage";
    }
    return "current";
}

// The shortest text that reads back to the same double; TOML reads it as
// an integer or a float, both of which the reader takes as a number.
std::string TomlNumber(double value)
{
    // to_chars with no format gives the shortest text that reads back to the same double: 0.1
    // gives "0.1" and 3.0 gives "3".
    char text[64];
    const auto result = std::to_chars(std::begin(text), std::end(text), value);
    return std::string(text, result.ptr);
}

// The length of the UTF-8 sequence at `text[i]`, 0 when none is there.
std::size_t Utf8Length(std::string_view text, std::size_t i)
{
    // The lead byte sets the length: below 0x80 is one byte, 110xxxxx starts two, 1110xxxx three
    // and 11110xxx four. A continuation byte or any other lead gives 0.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // A sequence that runs past the end is no sequence. So is a two-byte lead of 0xC0 or 0xC1,
    // which would only encode an ASCII character.
    if (length == 0 || i + length > text.size() || (length == 2 && lead < 0xC2))
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        // Each following byte must be a continuation byte of the form 10xxxxxx.
        if ((byte(i + k) >> 6) != 0x2)
            return 0;
    }
    return length;
}

// A TOML basic string. Bytes that are no UTF-8 (a catalogue in a legacy
// code page) are written as the characters of the same numbers.
std::string TomlString(std::string_view text)
{
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8Length(text, i);
        char escaped[8];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F || length == 0) {
            std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
            out += escaped;
        } else {
            // A valid sequence is copied whole and i skips all of its bytes; the escape branches
            // advance one byte at a time.
            out.append(text.substr(i, length));
            i += length;
            continue;
        }
        ++i;
    }
    return out + "\"";
}

std::string LineOf(const toml::node& node)
{
    const auto line = node.source().begin.line;
    return line > 0 ? "line " + std::to_string(line) + ": " : std::string();
}

std::string TypeName(const toml::node& node)
{
    // Integers and floats are both called "a number", because every number reader here accepts
    // either.
    switch (node.type()) {
    case toml::node_type::table:
        return "a table";
    case toml::node_type::array:
        return "an array";
    case toml::node_type::string:
        return "a text";
    case toml::node_type::integer:
    case toml::node_type::floating_point:
        return "a number";
    case toml::node_type::boolean:
        return "true or false";
    case toml::node_type::date:
    case toml::node_type::time:
    case toml::node_type::date_time:
        return "a date or time";
    default:
        return "nothing";
    }
}

// Reads one table of the file, key by key: each key known to it is handed
// to its reader, and any other key is refused by name.
class CTableReader
{
public:
    using Reader = std::function<bool(const toml::node&, const std::string& name)>;

    // Holds references to the table and the error text, so both must outlive Read.
    CTableReader(const toml::table& table, std::string prefix, std::string* error)
        : m_table(table)
        , m_prefix(std::move(prefix))
        , m_error(error)
    {
    }

    // Registration order matters only for the required check; the readers run in the order the
    // keys appear in the file. Every reader here captures locals by reference, so Read runs in the
    // same scope.
    void Key(const char* key, bool required, Reader reader) { m_keys.push_back({key, required, std::move(reader)}); }

    bool Read()
    {
        // The first unknown key or failing reader ends the read, and values that earlier readers
        // wrote stay in place.
        for (auto&& [key, node] : m_table) {
            const std::string_view name = key.str();
            const auto known = std::find_if(m_keys.begin(), m_keys.end(),
                                            [name](const Entry& entry) { return name == entry.key; });
            if (known == m_keys.end())
                return Unknown(std::string(name), node);
            if (!known->reader(node, m_prefix + known->key))
                return false;
        }
        // Required keys are checked only after every present key has read cleanly, so a file with
        // both a bad value and a missing key reports the bad value.
        for (const Entry& entry : m_keys) {
            if (entry.required && !m_table.contains(entry.key)) {
                *m_error = LineOf(m_table) + m_prefix + entry.key + " is missing, and a study file needs it";
                return false;
            }
        }
        return true;
    }

private:
    struct Entry
    {
        std::string key;
        bool required;
        Reader reader;
    };

    bool Unknown(const std::string& key, const toml::node& node)
    {
        const std::string name = m_prefix + key;
        // A [name] or [[name]] value gets the table wording and any other value gets the key
        // wording.
        if (node.is_table() || node.is_array_of_tables())
            *m_error = LineOf(node) + "the table [" + name + "] is not one this version of battsim knows, so the study "
                "it describes cannot be run as it is meant (a later battsim may have written it)";
        else
            *m_error = LineOf(node) + "the key " + name + " is not one this version of battsim knows, so the study "
                "it describes cannot be run as it is meant (a later battsim may have written it)";
        return false;
    }

    const toml::table& m_table;
    std::string m_prefix;
    std::string* m_error;
    std::vector<Entry> m_keys;
};

bool WrongType(const toml::node& node, const std::string& name, const char* wanted, std::string* error)
{
    *error = LineOf(node) + name + " is " + TypeName(node) + ", not " + wanted;
    // Always false, so a reader can return it directly.
    return false;
}

std::optional<double> NumberOf(const toml::node& node)
{
    // TOML integers count as numbers too, because TomlNumber writes whole values without a decimal
    // point. An integer beyond 2^53 loses precision in the double.
    if (const auto* integer = node.as_integer())
        return static_cast<double>(integer->get());
    if (const auto* floating = node.as_floating_point())
        return floating->get();
    return std::nullopt;
}

// A number of the key for which `inRange` holds.
template <typename InRange>
bool ReadNumber(const toml::node& node, const std::string& name, InRange inRange, const std::string& range,
                double* value, std::string* error)
{
    const auto number = NumberOf(node);
    if (!number)
        return WrongType(node, name, "a number", error);
    if (!inRange(*number)) {
        *error = LineOf(node) + name + " is " + FormatG15(*number) + ", not a decimal number " + range;
        return false;
    }
    *value = *number;
    return true;
}

bool ReadText(const toml::node& node, const std::string& name, bool mayBeEmpty, std::string* value,
              std::string* error)
{
    const auto* text = node.as_string();
    if (!text)
        return WrongType(node, name, "a text", error);
    // Emptiness is checked first. The 4096 limit counts bytes, not characters.
    if (!mayBeEmpty && text->get().empty()) {
        *error = LineOf(node) + name + " is empty";
        return false;
    }
    constexpr std::size_t kLongestText = 4096;
    if (text->get().size() > kLongestText) {
        *error = LineOf(node) + name + " is longer than " + std::to_string(kLongestText) + " bytes";
        return false;
    }
    *value = text->get();
    return true;
}

std::string DateText(const toml::date_time& when)
{
    char text[64];
    // Fractions of a second are dropped, so 10:11:12.5 becomes 10:11:12.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", static_cast<int>(when.date.year),
                  static_cast<int>(when.date.month), static_cast<int>(when.date.day), static_cast<int>(when.time.hour),
                  static_cast<int>(when.time.minute), static_cast<int>(when.time.second));
    std::string out = text;
    // A date-time without an offset gets no suffix. Offset 0 gets Z and any other gets ±HH:MM, so
    // -330 minutes gives -05:30.
    if (when.offset) {
        const int minutes = when.offset->minutes;
        if (minutes == 0) {
            out += 'Z';
        } else {
            std::snprintf(text, sizeof text, "%c%02d:%02d", minutes < 0 ? '-' : '+', std::abs(minutes) / 60,
                          std::abs(minutes) % 60);
            out += text;
        }
    }
    return out;
}

bool ReadModel(const toml::node& node, const std::string& name, StudyModelRef* model, std::string* error)
{
    const auto* table = node.as_table();
    if (!table)
        return WrongType(node, name, "a table", error);
    CTableReader reader(*table, "model.", error);
    reader.Key("name", true, [&](const toml::node& n, const std::string& key) {
        return ReadText(n, key, false, &model->name, error);
    });
    reader.Key("catalog", false, [&](const toml::node& n, const std::string& key) {
        return ReadText(n, key, true, &model->catalog, error);
    });
    return reader.Read();
}

bool ReadModels(const toml::node& node, std::vector<StudyModelRef>* models, std::string* error)
{
    const auto* array = node.as_array();
    // A plain array such as model = ["a"] is refused, as is any other type.
    if (!array || !node.is_array_of_tables())
        return WrongType(node, "model", "an array of tables ([[model]])", error);
    // An empty array is refused here, because the missing-key check only catches a model key that
    // is absent.
    if (array->empty() || array->size() > kMostStudyModels) {
        *error = LineOf(node) + "the file names " + std::to_string(array->size())
            + " models ([[model]] tables); a study runs from 1 to " + std::to_string(kMostStudyModels)
            + " catalogue entries";
        return false;
    }
    std::vector<StudyModelRef> read;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const toml::node& item = *array->get(i);
        StudyModelRef model;
        if (!ReadModel(item, "model", &model, error))
            return false;
        // Names must be unique: with names A, B and A, the third entry is refused as named like
        // model 1. Catalogues are not compared, so one name taken from two catalogues is refused
        // too.
        const auto same = std::find_if(read.begin(), read.end(),
                                       [&](const StudyModelRef& earlier) { return earlier.name == model.name; });
        if (same != read.end()) {
            *error = LineOf(item) + "model " + std::to_string(i + 1) + " is named '" + model.name + "' as model "
                + std::to_string(same - read.begin() + 1) + " is: a study compares each entry once";
            return false;
        }
        read.push_back(std::move(model));
    }
    *models = std::move(read);
    return true;
}

bool ReadMeasured(const toml::node& node, std::vector<std::string>* paths, std::string* error)
{
    const auto* array = node.as_array();
    if (!array || !node.is_array_of_tables())
        return WrongType(node, "measured", "an array of tables ([[measured]])", error);
    // Only an upper bound is set here, and the measured key itself is optional.
    if (array->size() > kMostStudyMeasured) {
        *error = LineOf(node) + "the file lists " + std::to_string(array->size())
            + " measured data files ([[measured]] tables); a study shows at most " + std::to_string(kMostStudyMeasured);
        return false;
    }
    std::vector<std::string> read;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const toml::node& item = *array->get(i);
        const auto* table = item.as_table();
        if (!table)
            return WrongType(item, "measured", "a table", error);
        std::string path;
        CTableReader reader(*table, "measured.", error);
        reader.Key("path", true, [&](const toml::node& n, const std::string& key) {
            return ReadText(n, key, false, &path, error);
        });
        if (!reader.Read())
            return false;
        read.push_back(std::move(path));
    }
    *paths = std::move(read);
    return true;
}

bool ReadValues(const toml::node& node, const std::string& name, std::vector<double>* values, std::string* error)
{
    const auto* array = node.as_array();
    if (!array)
        return WrongType(node, name, "an array of numbers", error);
    if (array->empty()) {
        *error = LineOf(node) + name + " is empty: a study needs at least one value";
        return false;
    }
    std::vector<double> read;
    for (std::size_t i = 0; i < array->size(); ++i) {
        const toml::node& item = *array->get(i);
        // Items are counted from 1 in messages, as in "study.values item 3".
        const std::string itemName = name + " item " + std::to_string(i + 1);
        double value = 0.0;
        if (!ReadNumber(item, itemName, StudyValueInRange, StudyValueRange(), &value, error))
            return false;
        read.push_back(value);
    }
    *values = std::move(read);
    return true;
}

// Holds what ReadStudy learns while its keys are read in file order. Checks that need several keys
// (step_s against hours, load and c_rate against kind) then run once the table is done. The node
// pointers keep source lines for those later messages.
struct StudyTerms
{
    const StudyKind* kind = nullptr;
    std::optional<std::string> load;
    std::optional<bool> cRate;
    const toml::node* loadNode = nullptr;
    const toml::node* cRateNode = nullptr;
    const toml::node* stepNode = nullptr;
    double step = 0.0;
};

bool ReadStudy(const toml::node& node, StudyDocument* document, std::string* error)
{
    const auto* table = node.as_table();
    if (!table)
        return WrongType(node, "study", "a table ([study])", error);
    StudyTerms terms;
    CTableReader reader(*table, "study.", error);
    reader.Key("kind", true, [&](const toml::node& n, const std::string& key) {
        std::string name;
        if (!ReadText(n, key, false, &name, error))
            return false;
        terms.kind = FindStudyKind(name);
        // An unknown kind is refused with a list of every name in StudyKinds.
        if (!terms.kind) {
            std::string known;
            for (const StudyKind& kind : StudyKinds())
                known += (known.empty() ? "" : ", ") + std::string(kind.name);
            *error = LineOf(n) + key + " '" + name + "' is no kind of study (the kinds are " + known + ")";
            return false;
        }
        document->kind = name;
        return true;
    });
    reader.Key("load", false, [&](const toml::node& n, const std::string& key) {
        // The node is kept so that a later mismatch with the kind can name this key's line.
        terms.loadNode = &n;
        terms.load.emplace();
        return ReadText(n, key, false, &*terms.load, error);
    });
    reader.Key("c_rate", false, [&](const toml::node& n, const std::string& key) {
        terms.cRateNode = &n;
        if (!n.is_boolean())
            return WrongType(n, key, "true or false", error);
        terms.cRate = n.as_boolean()->get();
        return true;
    });
    reader.Key("values", true, [&](const toml::node& n, const std::string& key) {
        return ReadValues(n, key, &document->values, error);
    });
    reader.Key("hours", true, [&](const toml::node& n, const std::string& key) {
        return ReadNumber(n, key, StudyHoursInRange, StudyHoursRange(), &document->hours, error);
    });
    reader.Key("step_s", true, [&](const toml::node& n, const std::string&) {
        // Checked against the run's length once both are known.
        terms.stepNode = &n;
        return true;
    });
    reader.Key("cutoff_V", true, [&](const toml::node& n, const std::string& key) {
        return ReadNumber(n, key, StudyCutoffInRange, StudyCutoffRange(), &document->cutoffVolts, error);
    });
    if (!reader.Read())
        return false;
    // kind and step_s are required, so after a successful Read, terms.kind and terms.stepNode are
    // set. The step's allowed range is worked out from the hours just read.
    const double hours = document->hours;
    if (!ReadNumber(
            *terms.stepNode, "study.step_s", [hours](double v) { return StudyStepInRange(v, hours); },
            StudyStepRange(hours) + " (the length of the run, study.hours)", &document->stepSeconds, error))
        return false;
    // What the values set follows from the kind; a file that says otherwise
    // describes some other study.
    const char* load = LoadName(terms.kind->load);
    // load and c_rate are only checked against the kind, never stored, so a file may leave them
    // out.
    if (terms.load && *terms.load != load) {
        *error = LineOf(*terms.loadNode) + "study.load is '" + *terms.load + "', but the values of a study of kind "
            + terms.kind->name + " set the " + load;
        return false;
    }
    if (terms.cRate && *terms.cRate != terms.kind->cRate) {
        *error = LineOf(*terms.cRateNode) + "study.c_rate is " + (*terms.cRate ? "true" : "false") + ", but the values of a study of kind "
            + terms.kind->name + " are " + (terms.kind->cRate ? "C-rates" : "not C-rates");
        return false;
    }
    return true;
}

bool ReadTop(const toml::table& top, StudyDocument* document, std::string* error)
{
    CTableReader reader(top, "", error);
    reader.Key("format", true, [&](const toml::node& n, const std::string& key) {
        const auto* format = n.as_integer();
        if (!format)
            return WrongType(n, key, "a whole number", error);
        // Only the exact format number is accepted; a higher number also gets a note that a later
        // battsim wrote the file.
        if (format->get() != kStudyDocumentFormat) {
            *error = LineOf(n) + "format " + std::to_string(format->get()) + " is not the format this version of "
                "battsim reads (" + std::to_string(kStudyDocumentFormat) + ")"
                + (format->get() > kStudyDocumentFormat ? ": a later battsim wrote the file" : "");
            return false;
        }
        return true;
    });
    reader.Key("program", false, [&](const toml::node& n, const std::string& key) {
        return ReadText(n, key, true, &document->program, error);
    });
    reader.Key("date", false, [&](const toml::node& n, const std::string& key) {
        // Only a full date and time is accepted, not a bare date or time, and it is kept as text
        // in the form DateText writes.
        const auto* when = n.as_date_time();
        if (!when)
            return WrongType(n, key, "a date and time (2025-03-04T10:11:12Z)", error);
        document->date = DateText(when->get());
        return true;
    });
    reader.Key("model", true, [&](const toml::node& n, const std::string&) {
        return ReadModels(n, &document->models, error);
    });
    reader.Key("study", true, [&](const toml::node& n, const std::string&) { return ReadStudy(n, document, error); });
    reader.Key("measured", false, [&](const toml::node& n, const std::string&) {
        return ReadMeasured(n, &document->measured, error);
    });
    return reader.Read();
}

} // namespace

std::string StudyDocumentFileName(std::size_t shard, std::size_t count, bool sharded)
{
    if (!sharded)
        return kStudyDocumentName;
    // Shards are counted from 0, as CollectShardDocuments asks for them: shard 2 of 4 gives
    // "study.shard-2-of-4.toml".
    return "study.shard-" + std::to_string(shard) + "-of-" + std::to_string(count) + ".toml";
}

std::string StudyProgramName()
{
    return std::string("battsim ") + BATTSIM_VERSION;
}

std::string StudyDateNow()
{
    const std::time_t now = std::time(nullptr);
    std::tm utc {};
    // gmtime_r is the POSIX re-entrant form. The result is UTC with a Z, the form DateText gives
    // for offset 0, so a written date reads back unchanged.
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

std::string StudyDocumentText(const StudyDocument& document)
{
    std::string out = kHeadComment;
    out += "format = " + std::to_string(kStudyDocumentFormat) + "\n";
    out += "program = " + TomlString(document.program) + "\n";
    // The date is written bare as a TOML date-time, not as a string. An empty date leaves the key
    // out, which the reader allows.
    if (!document.date.empty())
        out += "date = " + document.date + "\n";
    for (const StudyModelRef& model : document.models) {
        out += "\n[[model]]\nname = " + TomlString(model.name) + "\n";
        if (!model.catalog.empty())
            out += "catalog = " + TomlString(model.catalog) + "\n";
    }
    out += "\n[study]\nkind = " + TomlString(document.kind) + "\n";
    // load and c_rate are written only for a known kind; a file with an unknown kind is refused on
    // kind when read.
    if (const StudyKind* kind = FindStudyKind(document.kind)) {
        out += std::string("load = \"") + LoadName(kind->load) + "\"\n";
        out += std::string("c_rate = ") + (kind->cRate ? "true" : "false") + "\n";
    }
    out += "values = [";
    for (std::size_t i = 0; i < document.values.size(); ++i)
        out += (i ? ", " : "") + TomlNumber(document.values[i]);
    out += "]\n";
    // Numbers go through TomlNumber so they read back to the same doubles, which SameStudy
    // compares exactly.
    out += "hours = " + TomlNumber(document.hours) + "\n";
    out += "step_s = " + TomlNumber(document.stepSeconds) + "\n";
    out += "cutoff_V = " + TomlNumber(document.cutoffVolts) + "\n";
    for (const std::string& path : document.measured)
        out += "\n[[measured]]\npath = " + TomlString(path) + "\n";
    return out;
}

bool ParseStudyDocument(std::string_view text, StudyDocument* document, std::string* error)
{
    toml::table top;
    try {
        // toml::parse throws parse_error for text that is not TOML, and the message keeps its line
        // when it has one.
        top = toml::parse(text);
    } catch (const toml::parse_error& failure) {
        const auto line = failure.source().begin.line;
        *error = (line > 0 ? "line " + std::to_string(line) + ": " : std::string()) + "this is not a TOML study file ("
            + std::string(failure.description()) + ")";
        return false;
    }
    // Reading goes into a fresh document, so *document is left unchanged on any failure.
    StudyDocument read;
    if (!ReadTop(top, &read, error))
        return false;
    *document = std::move(read);
    return true;
}

bool ReadStudyDocument(const std::string& path, StudyDocument* document, std::string* error)
{
    std::string bytes;
    std::string reason;
    // ReadRegularFile gets the kMostStudyDocumentBytes cap, and its reason becomes part of the
    // message.
    if (!ReadRegularFile(path, kMostStudyDocumentBytes, &bytes, nullptr, &reason)) {
        *error = "the study file could not be read: " + reason;
        return false;
    }
    std::string why;
    if (!ParseStudyDocument(bytes, document, &why)) {
        *error = "the study file " + path + " is refused: " + why;
        return false;
    }
    return true;
}

bool SameStudy(const StudyDocument& a, const StudyDocument& b)
{
    // Compares only model names in order, kind, values and the three run settings, so catalogue,
    // program, date and measured files may differ between shards.
    const auto names = [](const StudyDocument& d) {
        std::vector<std::string> out;
        for (const StudyModelRef& model : d.models)
            out.push_back(model.name);
        return out;
    };
    // Doubles are compared exactly; files written by TomlNumber from the same values match.
    return names(a) == names(b) && a.kind == b.kind && a.values == b.values && a.hours == b.hours
        && a.stepSeconds == b.stepSeconds && a.cutoffVolts == b.cutoffVolts;
}

bool CollectShardDocuments(const std::string& folder, std::size_t count, StudyDocument* merged, bool* found,
                           std::string* error)
{
    std::vector<std::size_t> missing;
    std::optional<StudyDocument> first;
    for (std::size_t shard = 0; shard < count; ++shard) {
        const std::string name = StudyDocumentFileName(shard, count, true);
        std::string bytes;
        std::string reason;
        int errorNumber = 0;
        if (!ReadRegularFile(folder + "/" + name, kMostStudyDocumentBytes, &bytes, nullptr, &reason, &errorNumber)) {
            // A file that does not exist is noted and the loop goes on; any other read error ends
            // it at once.
            if (errorNumber == ENOENT) {
                missing.push_back(shard);
                continue;
            }
            *error = name + " could not be read: " + reason;
            return false;
        }
        StudyDocument document;
        std::string why;
        if (!ParseStudyDocument(bytes, &document, &why)) {
            *error = name + " is refused: " + why;
            return false;
        }
        // Each later shard is compared with the first shard read, not with its neighbour.
        if (!first) {
            first = std::move(document);
        } else if (!SameStudy(*first, document)) {
            *error = name + " describes another study than the shard before it (model, kind, values or settings)";
            return false;
        }
    }
    // No shard file at all is not an error: found is false and merged is left unchanged.
    if (!first) {
        *found = false;
        return true;
    }
    // Some shards present and some missing is refused, naming the lowest missing one: with count 3
    // and only shard 1 absent, the message names shard 1.
    if (!missing.empty()) {
        *error = "shard " + std::to_string(missing.front()) + " has no " + StudyDocumentFileName(missing.front(), count, true)
            + " while other shards have theirs: it was written by an earlier battsim or for another study";
        return false;
    }
    *found = true;
    *merged = std::move(*first);
    return true;
}

} // namespace battsim
