// End-to-end test of the sample battery models in models/src.
//
// Every case writes the same 37-line netlist the program writes (Analyz.cir),
// runs the real ngspice on it in a fresh temporary directory and reads the
// printed listing back. The plain model sources are included directly.
//
// Two groups of cases:
//  - SampleModelRun: each model in each analysis (constant current, constant
//    load, variable current), plus a short circuit and a discharge /
//    overcharge / discharge cycle, runs to the end with sane voltages.
//  - SampleModelFidelity: the ngspice results agree with an independent
//    fixed-step integration of the published model equations, written below
//    from the papers (not from the model files), with the self-discharge
//    the parameter files document.
//  - SampleModelSelfDischarge: a cell left at rest for days delivers less
//    by the charge an exponential leak of its documented rate takes, and
//    the leak barely changes a 5 h discharge.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#ifndef BATTSIM_MODELS_SRC_DIR
#error "BATTSIM_MODELS_SRC_DIR must be defined (absolute path of models/src)"
#endif

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Reference models: the published equations, integrated with fixed-step RK4.
// ---------------------------------------------------------------------------

// Self-discharge as the sample parameter files document it: at rest a cell
// loses `rate` of its present charge per 30 days, dSOC/dt = -rate*SOC/month.
constexpr double kMonthSeconds = 30.0 * 86400.0;
constexpr double kLiIonSelfDischarge = 0.02;  // a month, LIPO850P.cir
constexpr double kNiMHSelfDischarge = 0.2;    // a month, NIMH650DP.cir

using State = std::array<double, 3>;

struct ReferenceCell {
    virtual ~ReferenceCell() = default;
    virtual State fullState() const = 0;
    // Time derivative of the state for a cell current i (A, > 0 discharging).
    virtual State derivative(const State& x, double i) const = 0;
    virtual double terminalVoltage(const State& x, double i) const = 0;
    // Current delivered into a resistor r (solves V(i) = i*r).
    virtual double currentIntoLoad(const State& x, double r) const = 0;
    // Open-circuit voltage of the full cell.
    virtual double fullOpenCircuitVoltage() const = 0;
    // Voltage of a full cell after a long time at current i.
    virtual double fullSettledVoltage(double i) const = 0;
};

// M. Chen and G. A. Rincon-Mora, "Accurate electrical battery model capable
// of predicting runtime and I-V performance", IEEE Trans. Energy Conversion
// 21(2), 2006: TCL PL-383562 polymer Li-ion cell, 850 mAh, with the
// paper's self-discharge resistor across Ccap as a leak of SOC.
// State: SOC, voltage of the short RC, voltage of the long RC.
struct ChenRinconMoraCell final : ReferenceCell {
    static constexpr double capacityAh = 0.85;  // f1 = f2 = 1
    static constexpr double selfDischarge = kLiIonSelfDischarge;

    static double voc(double s) {
        return -1.031 * std::exp(-35.0 * s) + 3.685 + 0.2156 * s - 0.1178 * s * s +
               0.3201 * s * s * s;
    }
    static double rSeries(double s) { return 0.1562 * std::exp(-24.37 * s) + 0.07446; }
    static double rTs(double s) { return 0.3208 * std::exp(-29.14 * s) + 0.04669; }
    static double cTs(double s) { return -752.9 * std::exp(-13.51 * s) + 703.6; }
    static double rTl(double s) { return 6.603 * std::exp(-155.2 * s) + 0.04984; }
    static double cTl(double s) { return -6056.0 * std::exp(-27.12 * s) + 4475.0; }

    State fullState() const override { return {1.0, 0.0, 0.0}; }
    State derivative(const State& x, double i) const override {
        const double s = x[0];
        // The fits hold for the range the cell is used in; a negative
        // capacitance would mean the reference ran past the cut-off.
        if (cTs(s) <= 0.0 || cTl(s) <= 0.0)
            throw std::runtime_error("reference integration left the fitted range");
        return {-i / (3600.0 * capacityAh) - selfDischarge * s / kMonthSeconds, (i - x[1] / rTs(s)) / cTs(s),
                (i - x[2] / rTl(s)) / cTl(s)};
    }
    double terminalVoltage(const State& x, double i) const override {
        return voc(x[0]) - i * rSeries(x[0]) - x[1] - x[2];
    }
    double currentIntoLoad(const State& x, double r) const override {
        return (voc(x[0]) - x[1] - x[2]) / (rSeries(x[0]) + r);
    }
    double fullOpenCircuitVoltage() const override { return voc(1.0); }
    double fullSettledVoltage(double i) const override {
        return voc(1.0) - i * (rSeries(1.0) + rTs(1.0) + rTl(1.0));
    }
};

// O. Tremblay, L.-A. Dessaint, A.-I. Dekkiche, "A generic battery model for
// the dynamic simulation of hybrid electric vehicles", IEEE VPPC 2007:
//   E = E0 - K*Q/(Q - it) + A*exp(-B*it),  V = E - R*i.
// Panasonic HHR650D NiMH cell (1.2 V, 6.5 Ah) discharge-curve points at
// 1.3 A, constants from the paper's extraction formulas; self-discharge as
// a leak of the charge left, (Q - it) per time constant.
// State: it, the charge taken from the cell (Ah).
struct TremblayCell final : ReferenceCell {
    static constexpr double q = 7.0;  // maximum capacity, Ah
    static constexpr double selfDischarge = kNiMHSelfDischarge;
    static constexpr double vFull = 1.39, vExp = 1.28, qExp = 1.3, vNom = 1.18, qNom = 6.25;
    static constexpr double r = 0.0046, iNom = 1.3;
    double a = vFull - vExp;
    double b = 3.0 / qExp;
    double k = (vFull - vNom + a * (std::exp(-b * qNom) - 1.0)) * (q - qNom) / qNom;
    double e0 = vFull + k + r * iNom - a;

    double noLoad(double it) const {
        if (it >= q) throw std::runtime_error("reference integration passed the capacity");
        return e0 - k * q / (q - it) + a * std::exp(-b * it);
    }
    State fullState() const override { return {0.0, 0.0, 0.0}; }
    State derivative(const State& x, double i) const override {
        return {i / 3600.0 + selfDischarge * (q - x[0]) / kMonthSeconds, 0.0, 0.0};
    }
    double terminalVoltage(const State& x, double i) const override { return noLoad(x[0]) - r * i; }
    double currentIntoLoad(const State& x, double rl) const override {
        return noLoad(x[0]) / (r + rl);
    }
    double fullOpenCircuitVoltage() const override { return noLoad(0.0); }
    double fullSettledVoltage(double i) const override { return noLoad(0.0) - r * i; }
};

// ---------------------------------------------------------------------------
// What the netlist applies to the cell.
// ---------------------------------------------------------------------------

using PwlPoints = std::array<std::pair<double, double>, 10>;

constexpr PwlPoints kZeroProfile{};  // all ten points 0 0
// The program's default variable-current profile.
constexpr PwlPoints kDefaultProfile{{{0, 0},
                                     {1, 0.065},
                                     {10000, 0.065},
                                     {10001, 0},
                                     {20000, 0},
                                     {20001, -0.065},
                                     {30000, -0.065},
                                     {30001, 0},
                                     {40000, 0},
                                     {40001, 0}}};

enum class Analysis { ConstantCurrent, ConstantLoad, VariableCurrent };

struct Drive {
    Analysis analysis = Analysis::ConstantCurrent;
    double current = 0.0;              // constant current (iin), A
    double loadOhm = 0.000001;         // R1
    PwlPoints profile = kZeroProfile;  // iin2
    double tstep = 1.0;
    double tstop = 18000.0;

    static Drive constantCurrent(double amps, double tstop, double tstep) {
        Drive d;
        d.current = amps;
        d.tstop = tstop;
        d.tstep = tstep;
        return d;
    }
    static Drive constantLoad(double ohm, double tstop, double tstep) {
        Drive d;
        d.analysis = Analysis::ConstantLoad;
        d.loadOhm = ohm;
        d.tstop = tstop;
        d.tstep = tstep;
        return d;
    }
    static Drive variable(const PwlPoints& p, double tstop, double tstep) {
        Drive d;
        d.analysis = Analysis::VariableCurrent;
        d.profile = p;
        d.tstop = tstop;
        d.tstep = tstep;
        return d;
    }
};

// ngspice PWL semantics for strictly increasing points; the all-zero table
// (non-increasing) is just 0.
double pwlValue(const PwlPoints& p, double t) {
    if (t <= p.front().first) return p.front().second;
    for (std::size_t k = 1; k < p.size(); ++k) {
        if (p[k].first <= p[k - 1].first) return p[k - 1].second;
        if (t <= p[k].first) {
            const double f = (t - p[k - 1].first) / (p[k].first - p[k - 1].first);
            return p[k - 1].second + f * (p[k].second - p[k - 1].second);
        }
    }
    return p.back().second;
}

// Current the sources draw from the cell at time t (for current analyses).
double sourceCurrent(const Drive& d, double t) {
    const double ramp = d.current * std::min(t, 1.0);  // pulse(0 I 0 1)
    return ramp + pwlValue(d.profile, t);
}

// ---------------------------------------------------------------------------
// Reference run.
// ---------------------------------------------------------------------------

struct Trace {
    std::vector<double> t;
    std::vector<double> v;
};

// Integrates the reference cell under the drive until tstop or until the
// voltage reaches vStop; returns the trace (time step dt).
Trace referenceRun(const ReferenceCell& cell, const Drive& d, double dt, double vStop) {
    Trace tr;
    State x = cell.fullState();
    auto current = [&](const State& s, double t) {
        return d.analysis == Analysis::ConstantLoad ? cell.currentIntoLoad(s, d.loadOhm)
                                                    : sourceCurrent(d, t);
    };
    auto axpy = [](const State& s, double h, const State& k) {
        return State{s[0] + h * k[0], s[1] + h * k[1], s[2] + h * k[2]};
    };
    double t = 0.0;
    tr.t.push_back(t);
    tr.v.push_back(cell.terminalVoltage(x, current(x, t)));
    while (t < d.tstop && tr.v.back() > vStop) {
        const double h = std::min(dt, d.tstop - t);
        const State k1 = cell.derivative(x, current(x, t));
        const State x2 = axpy(x, h / 2, k1);
        const State k2 = cell.derivative(x2, current(x2, t + h / 2));
        const State x3 = axpy(x, h / 2, k2);
        const State k3 = cell.derivative(x3, current(x3, t + h / 2));
        const State x4 = axpy(x, h, k3);
        const State k4 = cell.derivative(x4, current(x4, t + h));
        for (int j = 0; j < 3; ++j) x[j] += h / 6 * (k1[j] + 2 * k2[j] + 2 * k3[j] + k4[j]);
        t += h;
        tr.t.push_back(t);
        tr.v.push_back(cell.terminalVoltage(x, current(x, t)));
    }
    return tr;
}

// First time after `from` at which the trace falls to v (linear
// interpolation between points), if it does.
std::optional<double> timeToVoltage(const Trace& tr, double v, double from = 0.0) {
    for (std::size_t k = 1; k < tr.t.size(); ++k) {
        if (tr.t[k] <= from) continue;
        if (tr.v[k] <= v && tr.v[k - 1] > v) {
            const double f = (tr.v[k - 1] - v) / (tr.v[k - 1] - tr.v[k]);
            return tr.t[k - 1] + f * (tr.t[k] - tr.t[k - 1]);
        }
    }
    return std::nullopt;
}

double interpolate(const Trace& tr, double t) {
    auto it = std::lower_bound(tr.t.begin(), tr.t.end(), t);
    if (it == tr.t.begin()) return tr.v.front();
    if (it == tr.t.end()) return tr.v.back();
    const std::size_t k = static_cast<std::size_t>(it - tr.t.begin());
    const double f = (t - tr.t[k - 1]) / (tr.t[k] - tr.t[k - 1]);
    return tr.v[k - 1] + f * (tr.v[k] - tr.v[k - 1]);
}

// ---------------------------------------------------------------------------
// The sample models.
// ---------------------------------------------------------------------------

struct SampleModel {
    std::string name;  // NAME of models/src/NAME.cir and NAME"P".cir
    double irat, emax, emin;
    double fullCapacityAh;  // what a full cell holds (for the charge cycle)
    std::shared_ptr<const ReferenceCell> reference;
    double selfDischarge;  // share of the present charge lost per 30 days at rest
};

const SampleModel& lipo850() {
    static const SampleModel m{"LIPO850",
                               0.85,
                               4.1,
                               3.0,
                               ChenRinconMoraCell::capacityAh,
                               std::make_shared<ChenRinconMoraCell>(),
                               kLiIonSelfDischarge};
    return m;
}
const SampleModel& nimh650d() {
    static const SampleModel m{"NIMH650D",       6.5, 1.4, 1.0, TremblayCell::q, std::make_shared<TremblayCell>(),
                               kNiMHSelfDischarge};
    return m;
}

// ---------------------------------------------------------------------------
// Netlist and ngspice.
// ---------------------------------------------------------------------------

// C printf("%f") independent of the locale.
std::string fmt(double x) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, 6);
    if (ec != std::errc{}) throw std::runtime_error("number formatting failed");
    return std::string(buf, end);
}

std::string modelPath(const std::string& file) {
    return (fs::path(BATTSIM_MODELS_SRC_DIR) / file).string();
}

// `paramFile`: the parameter file to include, the model's own when empty.
std::string buildNetlist(const SampleModel& m, const Drive& d, const std::string& paramFile = {}) {
    const char* title = d.analysis == Analysis::ConstantCurrent ? "Constant current"
                        : d.analysis == Analysis::ConstantLoad  ? "Constant load"
                                                                : "Variable current";
    const std::string stars = "******************************************************";
    std::ostringstream o;
    o << title << " analysis. Battery test.\n"
      << stars << "\n*\n* " << title << " analysis\n*\n"
      << "* File is generated by DEDEROR EDIRIRIDOZ program.\n"
      << "* DO NOT EDIT IT !!!\n*\n"
      << stars << "\n*\n"
      << ".INCLUDE " << modelPath(m.name + ".cir") << "\n"
      << ".INCLUDE " << (paramFile.empty() ? modelPath(m.name + "P.cir") : paramFile) << "\n"
      << "x1 aa 0 battery\n"
      << "iin aa 0 pulse(0 " << fmt(d.current) << " 0 1)\n"
      << "iin2 aa 0 PWL(\n";
    for (const auto& [t, i] : d.profile) o << "+" << fmt(t) << " " << fmt(i) << "\n";
    o << "+)\n"
      << "R1 aa mid " << fmt(d.loadOhm) << "\n"
      << "xsw mid 0 dum 0 sw1\n"
      << "vcont dum 0 pulse(0 " << fmt(d.analysis == Analysis::ConstantLoad ? 1.0 : 0.0)
      << " 0 1)\n"
      << ".IC v(aa) = " << fmt(m.emax) << "\n"
      << ".tran " << fmt(d.tstep) << " " << fmt(d.tstop) << "\n"
      << ".print tran v(aa)\n"
      << ".end\n\n"
      << stars << "\n"
      << "**** Generated by DEDEROR EDIRIRIDOZ *****************\n"
      << stars << "\n";
    const std::string text = o.str();
    if (std::count(text.begin(), text.end(), '\n') != 37)
        throw std::logic_error("the netlist must have the program's 37 lines");
    return text;
}

struct SpiceRun {
    int exitCode = -1;
    std::string listing;
    std::string errors;
    std::string dir;
    std::optional<long> reportedRows;  // "No. of Data Rows : N"
    int reportedRowsCount = 0;         // how many times it was printed
    std::vector<long> index;
    Trace trace;
};

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Data rows are the lines starting with a digit: index, time, v(aa).
void parseListing(SpiceRun& r) {
    std::istringstream in(r.listing);
    std::string line;
    constexpr std::string_view rowsTag = "No. of Data Rows :";
    while (std::getline(in, line)) {
        if (auto pos = line.find(rowsTag); pos != std::string::npos) {
            ++r.reportedRowsCount;
            r.reportedRows = std::strtol(line.c_str() + pos + rowsTag.size(), nullptr, 10);
            continue;
        }
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        std::istringstream f(line);
        std::string a, b, c;
        f >> a >> b >> c;
        long idx = -1;
        double t = NAN, v = NAN;
        std::from_chars(a.data(), a.data() + a.size(), idx);
        std::from_chars(b.data(), b.data() + b.size(), t);
        std::from_chars(c.data(), c.data() + c.size(), v);
        r.index.push_back(idx);
        r.trace.t.push_back(t);
        r.trace.v.push_back(v);
    }
}

// `paramText`: the text of the parameter file to run with, written into
// the run's directory; the model's own file when empty.
SpiceRun runNgspice(const SampleModel& m, const Drive& d, const std::string& paramText = {}) {
    SpiceRun r;
    std::string tmpl = (fs::temp_directory_path() / "battsim-models-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    r.dir = tmpl;
    std::string paramFile;
    if (!paramText.empty()) {
        paramFile = (fs::path(r.dir) / "params.cir").string();
        std::ofstream params(paramFile, std::ios::binary);
        params << paramText;
    }
    {
        std::ofstream net(fs::path(r.dir) / "Analyz.cir", std::ios::binary);
        net << buildNetlist(m, d, paramFile);
    }
    const std::string cmd =
        "cd '" + r.dir + "' && LC_ALL=C ngspice -n -b Analyz.cir > listing 2> err";
    const int status = std::system(cmd.c_str());
    r.exitCode = (status != -1 && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    r.listing = readFile(fs::path(r.dir) / "listing");
    r.errors = readFile(fs::path(r.dir) / "err");
    parseListing(r);
    return r;
}

// Removes the run directory unless the test failed (then it is kept for debugging).
struct RunDirGuard {
    std::string dir;
    ~RunDirGuard() {
        if (dir.empty()) return;
        if (::testing::Test::HasFailure()) {
            std::cerr << "ngspice run kept in " << dir << "\n";
        } else {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
};

// The run completed and its listing is whole and consistent.
void expectCompleteRun(const SpiceRun& r, const Drive& d) {
    ASSERT_EQ(r.exitCode, 0) << "ngspice stderr:\n" << r.errors;
    ASSERT_EQ(r.reportedRowsCount, 1) << "listing must report its data rows once";
    ASSERT_TRUE(r.reportedRows.has_value());
    ASSERT_EQ(*r.reportedRows, static_cast<long>(r.trace.t.size()))
        << "reported rows differ from the data lines";
    ASSERT_GT(r.trace.t.size(), 10u);
    for (std::size_t k = 0; k < r.index.size(); ++k) {
        ASSERT_EQ(r.index[k], static_cast<long>(k)) << "row index out of sequence";
        ASSERT_TRUE(std::isfinite(r.trace.t[k]) && std::isfinite(r.trace.v[k]))
            << "unparsable row " << k;
        // Printed with 7 significant digits, the last solver points before
        // tstop can show the same time.
        if (k > 0) {
            ASSERT_GE(r.trace.t[k], r.trace.t[k - 1]) << "time going back at row " << k;
        }
    }
    EXPECT_DOUBLE_EQ(r.trace.t.front(), 0.0);
    EXPECT_NEAR(r.trace.t.back(), d.tstop, 1e-6 * d.tstop) << "run stopped early";
}

void expectVoltagesInRange(const SpiceRun& r, const SampleModel& m) {
    const auto [lo, hi] = std::minmax_element(r.trace.v.begin(), r.trace.v.end());
    EXPECT_GE(*lo, -1e-3) << "negative cell voltage at t = "
                          << r.trace.t[static_cast<std::size_t>(lo - r.trace.v.begin())];
    EXPECT_LE(*hi, m.emax + 0.5) << "cell voltage above EMAX + 0.5 V at t = "
                                 << r.trace.t[static_cast<std::size_t>(hi - r.trace.v.begin())];
}

// ---------------------------------------------------------------------------
// SampleModelRun: every model in every analysis, default duration and step.
// ---------------------------------------------------------------------------

enum class Scenario {
    ConstantCurrentIrat,  // constant current at IRAT
    ConstantLoad,         // constant load of EMAX/IRAT ohm
    ShortCircuit,         // constant load of 1 micro-ohm (a shorted cell)
    DefaultProfile,       // the default variable-current profile
    ChargeCycle           // discharge to 0 V, overcharge 120 %, discharge again
};

struct RunCase {
    const SampleModel* model;
    Scenario scenario;
};

std::string scenarioName(Scenario s) {
    switch (s) {
        case Scenario::ConstantCurrentIrat:
            return "ConstantCurrentIrat";
        case Scenario::ConstantLoad:
            return "ConstantLoad";
        case Scenario::ShortCircuit:
            return "ShortCircuit";
        case Scenario::DefaultProfile:
            return "DefaultProfile";
        case Scenario::ChargeCycle:
            return "ChargeCycle";
    }
    return "?";
}

// Times of the charge cycle: discharge at IRAT until well past empty,
// charge at IRAT with 120 % of the full capacity, then discharge at IRAT.
struct ChargeCycleTimes {
    double dischargeEnd, chargeEnd;
};
ChargeCycleTimes chargeCycleTimes(const SampleModel& m) {
    const double fullHours = m.fullCapacityAh / m.irat;
    const double d = std::round(1.25 * fullHours * 3600.0);
    return {d, d + std::round(1.2 * fullHours * 3600.0)};
}

Drive runDrive(const RunCase& c) {
    const SampleModel& m = *c.model;
    switch (c.scenario) {
        case Scenario::ConstantCurrentIrat:
            return Drive::constantCurrent(m.irat, 18000, 1);
        case Scenario::ConstantLoad:
            return Drive::constantLoad(m.emax / m.irat, 18000, 1);
        case Scenario::ShortCircuit:
            return Drive::constantLoad(0.000001, 18000, 1);
        case Scenario::DefaultProfile:
            return Drive::variable(kDefaultProfile, 18000, 1);
        case Scenario::ChargeCycle: {
            const auto [d, ch] = chargeCycleTimes(m);
            const double i = m.irat;
            const PwlPoints p{{{0, 0},
                               {1, i},
                               {d, i},
                               {d + 1, -i},
                               {ch, -i},
                               {ch + 1, i},
                               {ch + 2, i},
                               {ch + 3, i},
                               {ch + 4, i},
                               {18000, i}}};
            return Drive::variable(p, 18000, 1);
        }
    }
    throw std::logic_error("unknown scenario");
}

void PrintTo(const RunCase& c, std::ostream* os) {
    *os << c.model->name << " " << scenarioName(c.scenario);
}

class SampleModelRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(SampleModelRun, RunsToTheEndWithSaneVoltages) {
    const RunCase& c = GetParam();
    const SampleModel& m = *c.model;
    const Drive d = runDrive(c);
    const SpiceRun r = runNgspice(m, d);
    RunDirGuard guard{r.dir};

    expectCompleteRun(r, d);
    if (HasFatalFailure()) return;
    expectVoltagesInRange(r, m);

    // Starts full and unpolarised: the first solver point after t = 0 sits
    // at the full cell's open-circuit voltage (no current flows yet).
    const double vocFull = m.reference->fullOpenCircuitVoltage();
    EXPECT_NEAR(r.trace.v[1], vocFull, 0.05) << "first point at t = " << r.trace.t[1];

    const auto cut = timeToVoltage(r.trace, m.emin);
    switch (c.scenario) {
        case Scenario::ConstantCurrentIrat:
        case Scenario::ConstantLoad:
        case Scenario::ShortCircuit:
            ASSERT_TRUE(cut.has_value()) << "never reached EMIN = " << m.emin;
            EXPECT_LT(*cut, 18000.0);
            // Past EMIN the empty cell goes down to a clean 0 V floor.
            EXPECT_LT(r.trace.v.back(), 0.01) << "voltage at the end of the run";
            break;
        case Scenario::DefaultProfile: {
            // 65 mA for 10000 s leaves both cells far from empty.
            EXPECT_FALSE(cut.has_value()) << "reached EMIN at t = " << *cut;
            // The discharge current pulls the voltage down; when it stops the
            // voltage steps back up. (Over the rest that follows, the NiMH
            // cell's self-discharge takes it down again by more than its
            // 0.3 mV step: 0.7 mV by hand; SampleModelFidelity follows the
            // whole trace.)
            EXPECT_LT(interpolate(r.trace, 9999.0), interpolate(r.trace, 0.5));
            EXPECT_GT(interpolate(r.trace, 10003.0), interpolate(r.trace, 9999.0));
            break;
        }
        case Scenario::ChargeCycle: {
            const auto [dEnd, chEnd] = chargeCycleTimes(m);
            ASSERT_TRUE(cut.has_value()) << "first discharge never reached EMIN";
            EXPECT_LT(*cut, dEnd);
            EXPECT_LT(interpolate(r.trace, dEnd - 1.0), 0.01)
                << "not at the 0 V floor at the end of the first discharge";
            // Charging took the cell up again (no higher than EMAX + 0.5 V,
            // checked above); once full it sits at the full cell's voltage
            // under the charge current.
            EXPECT_NEAR(interpolate(r.trace, chEnd - 1.0), m.reference->fullSettledVoltage(-m.irat),
                        0.005);
            // The overcharge was not stored: the second discharge lasts as
            // long as the first one from full (an empty cell that went below
            // 0 % would come back short, one that went above 100 % long).
            const auto cut2 = timeToVoltage(r.trace, m.emin, chEnd + 1.0);
            ASSERT_TRUE(cut2.has_value()) << "second discharge never reached EMIN";
            const double first = *cut, second = *cut2 - (chEnd + 1.0);
            EXPECT_NEAR(second, first, 0.01 * first);
            break;
        }
    }
}

std::vector<RunCase> runCases() {
    std::vector<RunCase> v;
    for (const SampleModel* m : {&lipo850(), &nimh650d()})
        for (Scenario s : {Scenario::ConstantCurrentIrat, Scenario::ConstantLoad,
                           Scenario::ShortCircuit, Scenario::DefaultProfile, Scenario::ChargeCycle})
            v.push_back({m, s});
    return v;
}

INSTANTIATE_TEST_SUITE_P(AllModels, SampleModelRun, ::testing::ValuesIn(runCases()),
                         [](const ::testing::TestParamInfo<RunCase>& info) {
                             return info.param.model->name + "_" +
                                    scenarioName(info.param.scenario);
                         });

// ---------------------------------------------------------------------------
// SampleModelFidelity: ngspice against the published equations.
// ---------------------------------------------------------------------------

struct FidelityCase {
    std::string label;
    const SampleModel* model;
    Drive drive;
    bool reachesEmin;  // the reference reaches EMIN within the run
    double traceTolV;  // allowed voltage difference along the trace
};

void PrintTo(const FidelityCase& c, std::ostream* os) { *os << c.model->name << " " << c.label; }

class SampleModelFidelity : public ::testing::TestWithParam<FidelityCase> {};

TEST_P(SampleModelFidelity, AgreesWithPublishedEquations) {
    const FidelityCase& c = GetParam();
    const SampleModel& m = *c.model;
    const Trace ref = referenceRun(*m.reference, c.drive, 1.0, m.emin);
    const auto refCut = timeToVoltage(ref, m.emin);
    ASSERT_EQ(refCut.has_value(), c.reachesEmin) << "case table disagrees with the reference";

    const SpiceRun r = runNgspice(m, c.drive);
    RunDirGuard guard{r.dir};
    expectCompleteRun(r, c.drive);
    if (HasFatalFailure()) return;
    expectVoltagesInRange(r, m);

    // Starts full: with no current drawn at t = 0, the first point after
    // t = 0 is at the full cell's open-circuit voltage.
    if (c.drive.analysis == Analysis::ConstantLoad || sourceCurrent(c.drive, 0.0) == 0.0) {
        EXPECT_NEAR(r.trace.v[1], m.reference->fullOpenCircuitVoltage(), 0.05)
            << "first point at t = " << r.trace.t[1];
    }

    // Time to EMIN within 1 %.
    const auto cut = timeToVoltage(r.trace, m.emin);
    if (c.reachesEmin) {
        ASSERT_TRUE(cut.has_value()) << "ngspice never reached EMIN";
        std::cout << "[ runtime  ] " << m.name << " " << c.label << ": ngspice " << *cut / 3600.0
                  << " h, reference " << *refCut / 3600.0 << " h\n";
        EXPECT_NEAR(*cut, *refCut, 0.01 * *refCut);
    } else {
        EXPECT_FALSE(cut.has_value()) << "ngspice reached EMIN at t = " << *cut;
    }

    // Voltage trace: every solver point (from the first after t = 0) while
    // the reference is still clearly above EMIN agrees within traceTolV.
    // With a load, the switch is still turning on while its control rises
    // during the first second, so the comparison starts after it (the
    // fraction of a second it conducts less shifts the knee a little, hence
    // the wider tolerance of the load cases).
    const double vGuard = m.emin + 0.1 * (m.reference->fullOpenCircuitVoltage() - m.emin);
    const double tBegin = c.drive.analysis == Analysis::ConstantLoad ? 1.0 : 0.0;
    const double tEnd = refCut.value_or(c.drive.tstop);
    std::size_t compared = 0;
    double worst = 0.0, worstAt = 0.0;
    for (std::size_t k = 1; k < r.trace.t.size() && r.trace.t[k] <= tEnd; ++k) {
        if (r.trace.t[k] <= tBegin) continue;
        const double vr = interpolate(ref, r.trace.t[k]);
        if (vr < vGuard) continue;
        ++compared;
        const double dv = std::abs(r.trace.v[k] - vr);
        if (dv > worst) {
            worst = dv;
            worstAt = r.trace.t[k];
        }
    }
    EXPECT_GT(compared, 100u);
    EXPECT_LE(worst, c.traceTolV) << "largest difference at t = " << worstAt;
}

std::vector<FidelityCase> fidelityCases() {
    const SampleModel& li = lipo850();
    const SampleModel& ni = nimh650d();
    auto atT0 = [](double i) {  // current already flowing at t = 0
        return PwlPoints{
            {{0, i}, {1, i}, {2, i}, {3, i}, {4, i}, {5, i}, {6, i}, {7, i}, {8, i}, {9, i}}};
    };
    auto pulses = [](double i) {  // 10 min on / 10 min off twice, then on
        return PwlPoints{{{0, 0},
                          {1, i},
                          {600, i},
                          {601, 0},
                          {1200, 0},
                          {1201, i},
                          {1800, i},
                          {1801, 0},
                          {2400, 0},
                          {2401, i}}};
    };
    return {
        // Chen & Rincon-Mora cell: 80, 425 and 850 mA (runs at 80 mA last > 10.5 h)
        {"80mA", &li, Drive::constantCurrent(0.080, 12 * 3600, 10), true, 0.002},
        {"425mA", &li, Drive::constantCurrent(0.425, 3 * 3600, 2), true, 0.002},
        {"850mA", &li, Drive::constantCurrent(0.850, 2 * 3600, 1), true, 0.002},
        {"850mA_from_t0", &li, Drive::variable(atT0(0.850), 2 * 3600, 1), true, 0.002},
        {"850mA_pulses", &li, Drive::variable(pulses(0.850), 2 * 3600, 1), true, 0.002},
        {"load_4R82", &li, Drive::constantLoad(4.1 / 0.85, 2 * 3600, 1), true, 0.005},
        {"default_profile", &li, Drive::variable(kDefaultProfile, 18000, 1), false, 0.002},
        // HHR650D cell: 1.3 A (0.2 It, > 5 h), 3.25 A and 6.5 A
        {"1300mA", &ni, Drive::constantCurrent(1.3, 6 * 3600, 10), true, 0.002},
        {"3250mA", &ni, Drive::constantCurrent(3.25, 3 * 3600, 2), true, 0.002},
        {"6500mA", &ni, Drive::constantCurrent(6.5, 2 * 3600, 1), true, 0.002},
        {"6500mA_from_t0", &ni, Drive::variable(atT0(6.5), 2 * 3600, 1), true, 0.002},
        {"6500mA_pulses", &ni, Drive::variable(pulses(6.5), 2 * 3600, 1), true, 0.002},
        {"load_0R215", &ni, Drive::constantLoad(1.4 / 6.5, 2 * 3600, 1), true, 0.005},
        {"default_profile", &ni, Drive::variable(kDefaultProfile, 18000, 1), false, 0.002},
    };
}

INSTANTIATE_TEST_SUITE_P(AllModels, SampleModelFidelity, ::testing::ValuesIn(fidelityCases()),
                         [](const ::testing::TestParamInfo<FidelityCase>& info) {
                             return info.param.model->name + "_" + info.param.label;
                         });

// ---------------------------------------------------------------------------
// SampleModelSelfDischarge: charge retention and the leak's share of a
// 5 h discharge.
// ---------------------------------------------------------------------------

// The current of a discharge that lasts about 5 h: 0.2C of the rated
// capacity (IRAT is the 1C current of both samples).
double fiveHourCurrent(const SampleModel& m) { return 0.2 * m.irat; }

// At rest from full for `restSeconds`, then a discharge at `amps` to the end
// of the run (the current ramps in over a second, as the analyses' does).
Drive restThenDischarge(double restSeconds, double amps, double tstop, double tstep) {
    std::array<std::pair<double, double>, 10> p{};
    p[0] = {0.0, 0.0};
    p[1] = {restSeconds, 0.0};
    for (std::size_t k = 2; k < p.size(); ++k)
        p[k] = {restSeconds + 1.0 + (tstop - restSeconds - 1.0) * static_cast<double>(k - 2) / 7.0, amps};
    return Drive::variable(p, tstop, tstep);
}

// Seconds from the start of the discharge (at `from`) until EMIN.
double dischargeSeconds(const SampleModel& m, const Drive& d, double from, const std::string& paramText = {}) {
    const SpiceRun r = runNgspice(m, d, paramText);
    RunDirGuard guard{r.dir};
    expectCompleteRun(r, d);
    const auto cut = timeToVoltage(r.trace, m.emin, from);
    EXPECT_TRUE(cut.has_value()) << m.name << " never reached EMIN after " << from << " s";
    return cut.value_or(NAN) - from;
}

struct RetentionCase {
    const SampleModel* model;
    double restDays;
    double tstep;  // s; both runs share it, so their crossings are read alike
};

void PrintTo(const RetentionCase& c, std::ostream* os) { *os << c.model->name << " " << c.restDays << " d"; }

class SampleModelSelfDischarge : public ::testing::TestWithParam<RetentionCase> {};

// Full charge, open-circuit rest, discharge at 0.2C to EMIN, against the
// same discharge from full: the charge the rested cell no longer delivers
// is what the leak took, Q*(1 - exp(-days*rate/30)) of the full charge Q.
// Within 0.5 % of that: the leak also runs during both discharges and
// takes a little less from the rested cell, whose SOC is lower (about
// (1 - retained)*T/tau of Q, 0.14 % of the loss for NiMH after 28 days, far
// less for Li-ion), and each crossing of EMIN is read to a few hundredths
// of a second of a loss of minutes. A month taken as 31 days or a linear
// loss (rate*days/30) is more than 1 % away.
TEST_P(SampleModelSelfDischarge, ARestedCellDeliversLessByTheChargeTheLeakTook) {
    const RetentionCase& c = GetParam();
    const SampleModel& m = *c.model;
    const double amps = fiveHourCurrent(m);
    const double rest = c.restDays * 86400.0;
    const double fresh = dischargeSeconds(m, restThenDischarge(0.0, amps, 6 * 3600.0, c.tstep), 1.0);
    const double rested =
        dischargeSeconds(m, restThenDischarge(rest, amps, rest + 6 * 3600.0, c.tstep), rest + 1.0);
    if (HasFailure()) return;
    const double lostAh = amps * (fresh - rested) / 3600.0;
    const double handAh = m.fullCapacityAh * (1.0 - std::exp(-c.restDays * m.selfDischarge / 30.0));
    std::cout << "[ retained ] " << m.name << " after " << c.restDays << " days: " << 100.0 * rested / fresh
              << " % of the fresh discharge (" << rested / 3600.0 << " h against " << fresh / 3600.0
              << " h); lost " << lostAh << " Ah, by hand " << handAh << " Ah\n";
    EXPECT_NEAR(lostAh, handAh, 0.005 * handAh);
}

INSTANTIATE_TEST_SUITE_P(BothSamples, SampleModelSelfDischarge,
                         // The Li-ion cell's RC networks keep ngspice's steps
                         // around a second at rest, so its rest is shorter.
                         ::testing::Values(RetentionCase{&lipo850(), 7.0, 10.0},
                                           RetentionCase{&nimh650d(), 28.0, 30.0}),
                         [](const ::testing::TestParamInfo<RetentionCase>& info) {
                             return info.param.model->name;
                         });

// The model's parameter file with SDRATE set to `rate`.
std::string paramsWithSelfDischarge(const SampleModel& m, double rate) {
    const std::string text = readFile(modelPath(m.name + "P.cir"));
    const std::string card = "\n.param SDRATE = ";
    const std::size_t at = text.find(card);
    if (at == std::string::npos) return {};
    const std::size_t end = text.find('\n', at + 1);
    return text.substr(0, at) + card + fmt(rate) + text.substr(end);
}

class SampleModelLeakOnADischarge : public ::testing::TestWithParam<const SampleModel*> {};

// A 5 h discharge from full lasts less than without the leak by under
// 0.1 %: by hand, the leak takes Q*rate/month times the integral of SOC
// over the run, SOC falling from 1 as 1 - I*t/Q, which the current would
// have delivered in that much less time (the leak's own slight lowering
// of SOC over the run is second order).
TEST_P(SampleModelLeakOnADischarge, ShortensAFiveHourDischargeByTheHandFigureUnderATenthOfAPercent) {
    const SampleModel& m = *GetParam();
    const std::string noLeak = paramsWithSelfDischarge(m, 0.0);
    ASSERT_FALSE(noLeak.empty()) << "no SDRATE card in " << m.name << "P.cir";
    const double amps = fiveHourCurrent(m);
    const Drive d = Drive::constantCurrent(amps, 6 * 3600.0, 1.0);
    const double with = dischargeSeconds(m, d, 0.0);
    const double without = dischargeSeconds(m, d, 0.0, noLeak);
    if (HasFailure()) return;
    const double socIntegral = without - amps * without * without / (2.0 * 3600.0 * m.fullCapacityAh);
    const double leakAh = m.fullCapacityAh * m.selfDischarge / kMonthSeconds * socIntegral;
    const double handSeconds = leakAh / amps * 3600.0;
    const double change = (without - with) / without;
    std::cout << "[ leak     ] " << m.name << " at " << amps << " A: " << with << " s with the leak, " << without
              << " s without, " << 100.0 * change << " % shorter; by hand " << handSeconds << " s\n";
    EXPECT_LT(change, 1e-3);
    // The time step is 1 s and each crossing is interpolated well within it.
    EXPECT_NEAR(without - with, handSeconds, 0.1 * handSeconds);
}

INSTANTIATE_TEST_SUITE_P(BothSamples, SampleModelLeakOnADischarge, ::testing::Values(&lipo850(), &nimh650d()),
                         [](const ::testing::TestParamInfo<const SampleModel*>& info) { return info.param->name; });

}  // namespace
