"""The base of the acceptance tests: one desktop per test class, a fresh run
of the program per test, and the moves a user makes with the pointer."""

import configparser
import os
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402
from harness import centre, descendants, find, has_state, is_enabled, is_showing, text_of, wait_find, \
    wait_until  # noqa: E402,F401

_HERE = os.path.dirname(os.path.abspath(__file__))
_SOURCE = os.path.dirname(os.path.dirname(_HERE))
BINARY = os.environ.get("BATTSIM_BINARY", os.path.join(_SOURCE, "build", "bin", "battsim"))
MODELS = os.environ.get("BATTSIM_MODELS", os.path.join(_SOURCE, "build", "models"))

MAIN_TITLE = "Vantellaris battery simulator 1.00"
SELECT_TITLE = "Battary model selection"
EDIT_TITLE = "Add New Battery"


def catalogue(folder):
    """The catalogue entries in a folder's models.md, in order."""
    parser = configparser.ConfigParser(interpolation=None, inline_comment_prefixes=None)
    parser.optionxform = str
    with open(os.path.join(folder, "models.md"), encoding="latin-1") as file:
        parser.read_file(file)
    count = int(parser["COMMON"]["NUMBER"])
    return [parser["MODEL_%d" % i] for i in range(count)]


def simulator_processes(program_pid):
    """The processes the program started, and theirs in turn (the sandbox's included)."""
    parents = {}
    names = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                text = stat.read()
        except OSError:
            continue
        # The name is in parentheses and may hold blanks; the parent follows the state.
        close = text.rindex(")")
        names[int(entry)] = text[text.index("(") + 1:close]
        parents[int(entry)] = int(text[close + 2:].split()[1])
    found = []
    for pid in names:
        ancestor = parents.get(pid)
        while ancestor and ancestor != program_pid:
            ancestor = parents.get(ancestor)
        if ancestor == program_pid:
            found.append((pid, names[pid]))
    return found


def table_column(table, column):
    """The texts of one column of a table, row by row."""
    cells = table.queryTable()
    return [cells.getAccessibleAt(row, column).name for row in range(cells.nRows)]


class AcceptanceCase(unittest.TestCase):
    desktop = None

    @classmethod
    def setUpClass(cls):
        if not os.access(BINARY, os.X_OK):
            raise RuntimeError("no program at %s: build it first" % BINARY)
        cls.desktop = harness.Desktop().__enter__()
        cls.addClassCleanup(cls.desktop.close)

    def setUp(self):
        self.app = harness.App(self.desktop, BINARY, MODELS, MAIN_TITLE).__enter__()
        self.addCleanup(self.app.close)
        self.main = self.app.main
        self.models = catalogue(self.app.folder)

    # Finding ----------------------------------------------------------

    def control(self, window, role, name):
        control = wait_find(window, role, name)
        self.assertTrue(is_showing(control), '%s "%s" is not on screen' % (role, name))
        return control

    def window_saying(self, text, timeout=harness.DEFAULT_TIMEOUT):
        """The window (a message box) that shows a label containing `text`."""
        def look():
            for window in self.app.windows():
                for label in descendants(window, lambda a: a.getRoleName() == "label"):
                    if text in (label.name or ""):
                        return window
            return None
        return wait_until(look, timeout, what='a window saying "%s"' % text)

    def other_window(self, known_titles, timeout=harness.DEFAULT_TIMEOUT):
        """A window of the program that is none of `known_titles`."""
        def look():
            for window in self.app.windows():
                if window.name not in known_titles:
                    return window
            return None
        return wait_until(look, timeout, what="a new window")

    def enabled_buttons(self, window):
        """The names of the buttons a user can press in a window, sorted."""
        return sorted(b.name for b in descendants(window, lambda a: a.getRoleName() == "push button")
                      if is_showing(b) and is_enabled(b))

    # Pointer ----------------------------------------------------------

    def click(self, control):
        """Presses a control with the pointer at the centre of its place on screen."""
        self.assertTrue(is_showing(control), '"%s" is not on screen' % control.name)
        self.assertTrue(is_enabled(control), '"%s" is disabled' % control.name)
        self.desktop.click_at(*centre(control))

    def click_button(self, window, name):
        self.click(self.control(window, "push button", name))

    def choose_menu(self, *path):
        """Opens the main window's menus one after the other and clicks the last item."""
        item = self.control(self.main, "menu item", path[0])
        self.click(item)
        for name in path[1:]:
            item = wait_until(lambda name=name: find(self.main, "menu item", name), what='menu item "%s"' % name)
            # A submenu opens under the pointer a moment after it arrives.
            wait_until(lambda item=item: centre(item)[0] > 0 and is_enabled(item), what='"%s" placed' % name)
            time.sleep(0.2)
            self.click(item)

    def type_into(self, window, name, value):
        """Clicks a field, selects what it holds and types `value` over it."""
        field = self.control(window, "text", name)
        self.click(field)
        wait_until(lambda: has_state(field, "focused"), what='focus in "%s"' % name)
        self.desktop.keys("ctrl+a")
        self.desktop.type_text(value)
        wait_until(lambda: text_of(field) == value, what='"%s" to hold %s' % (name, value))

    def shoot(self):
        """Saves the whole screen to the file $BATTSIM_SHOT names, when it names one
        (for the screenshots of the documentation), the pointer out of the way."""
        if os.environ.get("BATTSIM_SHOT"):
            self.desktop.xdotool("mousemove", 0, 0)
            os.system("import -display %s -window root %s" % (self.desktop.env["DISPLAY"], os.environ["BATTSIM_SHOT"]))

    # The program's own moves -----------------------------------------

    def select_model(self, line):
        """Picks catalogue line `line` in the model selection by clicking it, then OK."""
        self.click_button(self.main, "Select battery")
        selection = self.app.wait_window(SELECT_TITLE)
        item = self.control(selection, "list item", self.models[line]["MODEL_NAME"])
        self.click(item)
        wait_until(lambda: has_state(item, "selected"), what="the line to be selected")
        self.click_button(selection, "OK")
        self.app.wait_gone(SELECT_TITLE)

    def output_file(self, line):
        return os.path.join(self.app.folder, self.models[line]["OUTPUT_FILE"])

    # Whether the program is to be running still when the test ends.
    keeps_running = True

    def tearDown(self):
        if self.keeps_running:
            self.assertTrue(self.app.alive(), "the program ended during the test:\n" + self.app.log_tail())


def read_figure(path):
    """The (index, seconds, volts) rows of a result file the program writes."""
    rows = []
    with open(path, encoding="latin-1") as file:
        for line in file:
            fields = line.split()
            try:
                rows.append(tuple(float(f) for f in fields[:3]))
            except (ValueError, IndexError):
                continue
    return rows
