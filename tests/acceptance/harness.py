"""Drives battsim as a person does: on a private X display with a window
manager and the accessibility bus, controls are found through the
accessibility tree by role and name and pressed with real pointer events at
their place on screen.

A `Desktop` is the display, window manager, session bus and accessibility
bus; an `App` is one run of the program in a private copy of the sample
catalogue folder. Both end everything they started, by process group, even
when a test fails, and every wait has a deadline.
"""

import ctypes
import os
import random
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time

DEFAULT_TIMEOUT = 30.0
_PR_SET_PDEATHSIG = 1


def _own_group_dying_with_us():
    """Runs in each child before exec: a process group of its own, ended
    when the test process ends, however it ends."""
    os.setsid()
    ctypes.CDLL(None, use_errno=True).prctl(_PR_SET_PDEATHSIG, signal.SIGKILL)


def _start(argv, env, **kwargs):
    return subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, preexec_fn=_own_group_dying_with_us,
                            **kwargs)


def _end(process, grace=3.0):
    """Ends a process started by _start, with its whole group."""
    if process is None:
        return
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass
        try:
            process.wait(timeout=grace)
            break
        except subprocess.TimeoutExpired:
            continue
    # Anything left in the group (a child that outlived its parent) goes too.
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass


def _free_display_number():
    """A display number no X server uses here: no lock file and no socket,
    including the abstract one that servers in other mount namespaces share."""
    for _ in range(1000):
        number = random.randint(100, 30000)
        if os.path.exists("/tmp/.X%d-lock" % number) or os.path.exists("/tmp/.X11-unix/X%d" % number):
            continue
        probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        try:
            probe.bind("\0/tmp/.X11-unix/X%d" % number)
        except OSError:
            continue
        finally:
            probe.close()
        return number
    raise RuntimeError("no free display number")


def _without_strict_string_checks(options):
    """AddressSanitizer options for the program on X: libxkbcommon-x11 reads
    the keymap's names from the server with strndup on counted strings that
    end with no NUL, which strict string checks take for an overflow."""
    kept = [o for o in options.split(":") if o and not o.startswith("strict_string_checks=")]
    return ":".join(kept)


def wait_until(condition, timeout=DEFAULT_TIMEOUT, interval=0.1, what="condition"):
    """Polls `condition` until it returns something true; returns that, or
    raises TimeoutError naming `what`."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            value = condition()
        except Exception:  # the tree changes under us while windows open and close
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out after %.0f s waiting for %s" % (timeout, what))
        time.sleep(interval)


class _Started:
    """A context that starts in _start and always ends in close, also when
    starting fails half way."""

    def __enter__(self):
        try:
            self._start()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()


class Desktop(_Started):
    """Xvfb, openbox, a session bus and the accessibility bus."""

    def __init__(self):
        self.env = None
        self._processes = []
        self._bus = None

    def _start(self):
        env = {k: v for k, v in os.environ.items() if not k.startswith(("DBUS_", "AT_SPI", "WAYLAND"))}
        env.pop("QT_QPA_PLATFORM", None)
        env["DISPLAY"] = self._start_display(env)

        bus = _start(["dbus-daemon", "--session", "--nofork", "--print-address=1"], env, stdout=subprocess.PIPE,
                     stderr=subprocess.DEVNULL)
        self._processes.append(bus)
        ready, _, _ = select.select([bus.stdout], [], [], 20)
        address = bus.stdout.readline().decode().strip() if ready else ""
        bus.stdout.close()
        if not address:
            raise RuntimeError("the session bus did not start")
        env["DBUS_SESSION_BUS_ADDRESS"] = address

        self._processes.append(_start(["openbox"], env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        self._bus = _start(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"], env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.env = env
        # The accessibility library finds its bus through these, once, when
        # first used: they must be set in this process before that.
        os.environ["DISPLAY"] = env["DISPLAY"]
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        for name in ("AT_SPI_BUS_ADDRESS", "AT_SPI_BUS"):
            os.environ.pop(name, None)
        wait_until(self._window_manager_running, 10, what="the window manager")
        wait_until(lambda: self.desktop().childCount >= 0, 10, what="the accessibility registry")

    def _start_display(self, env):
        """Starts Xvfb on a free display and returns its name."""
        for _ in range(10):
            number = _free_display_number()
            display = ":%d" % number
            xvfb = _start(["Xvfb", display, "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"], env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            probe_env = dict(env, DISPLAY=display)

            def answers():
                if xvfb.poll() is not None:
                    return "gone"
                probe = subprocess.run(["xdotool", "getmouselocation"], env=probe_env, capture_output=True,
                                       timeout=5)
                return "up" if probe.returncode == 0 else None

            try:
                state = wait_until(answers, 20, what="Xvfb on " + display)
            except TimeoutError:
                state = "gone"
            if state == "up":
                self._processes.append(xvfb)
                return display
            _end(xvfb)  # another server took that number meanwhile: try the next
        raise RuntimeError("Xvfb did not start")

    def _window_manager_running(self):
        # The manager publishes the current desktop; until it runs there is none.
        probe = subprocess.run(["xdotool", "get_desktop"], env=self.env, capture_output=True, timeout=5)
        return probe.returncode == 0

    @staticmethod
    def desktop():
        return atspi().Registry.getDesktop(0)

    def close(self):
        # The accessibility bus first: it must not outlive the display's
        # clients, and waiting for the display before it can hang.
        _end(self._bus)
        self._bus = None
        for process in reversed(self._processes):
            _end(process)
        self._processes = []

    # Real input -------------------------------------------------------

    def xdotool(self, *args):
        subprocess.run(["xdotool", *map(str, args)], env=self.env, check=True, timeout=10,
                       stdout=subprocess.DEVNULL)

    def pointer(self):
        out = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=self.env, check=True, timeout=10,
                             capture_output=True, text=True).stdout
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"])

    def move_to(self, x, y):
        # Not --sync: it waits for a motion that never comes when the pointer
        # is already there.
        self.xdotool("mousemove", x, y)
        wait_until(lambda: self.pointer() == (x, y), 5, 0.02, "the pointer to reach (%d, %d)" % (x, y))

    def click_at(self, x, y, button=1):
        self.move_to(x, y)
        time.sleep(0.15)  # as a hand would: the widget under the pointer sees it arrive first
        self.xdotool("click", button)

    def keys(self, *names):
        self.xdotool("key", "--delay", 50, *names)

    def type_text(self, text):
        self.xdotool("type", "--delay", 30, text)


class App(_Started):
    """One run of the program, in a private copy of the catalogue folder."""

    def __init__(self, desktop, binary, models, main_title):
        self.desktop = desktop
        self.main_title = main_title
        self.binary = binary
        self.models = models
        self.folder = None
        self.process = None
        self._root = None
        self._tmp = None
        self._log = None

    def _start(self):
        self._tmp = tempfile.mkdtemp(prefix="battsim-accept-")
        self.folder = os.path.join(self._tmp, "models")
        shutil.copytree(self.models, self.folder)
        private_tmp = os.path.join(self._tmp, "tmp")
        os.mkdir(private_tmp, 0o700)
        env = dict(self.desktop.env)
        env.update({"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1", "QT_QPA_PLATFORM": "xcb", "TMPDIR": private_tmp,
                    "LC_ALL": "C.UTF-8", "QT_ACCESSIBILITY": "1"})
        env.pop("XDG_RUNTIME_DIR", None)
        if "ASAN_OPTIONS" in env:
            env["ASAN_OPTIONS"] = _without_strict_string_checks(env["ASAN_OPTIONS"])
        self._log = os.path.join(self._tmp, "battsim.log")
        with open(self._log, "wb") as log:
            self.process = _start([self.binary], env, cwd=self.folder, stdout=log, stderr=subprocess.STDOUT)
        try:
            self._root = wait_until(self._find_application, 30, what="battsim on the accessibility bus")
            self.main = self.wait_window(self.main_title, 30)
        except TimeoutError as error:
            raise TimeoutError("%s; the program wrote:\n%s" % (error, self.log_tail())) from None

    def _find_application(self):
        for app in Desktop.desktop():
            if app is not None and app.get_process_id() == self.process.pid:
                return app
        return None

    def close(self):
        _end(self.process, grace=5.0)
        self.process = None
        if self._tmp:
            shutil.rmtree(self._tmp, ignore_errors=True)
            self._tmp = None

    def log_tail(self, lines=40):
        """The last lines the program wrote to its output, for a failure's message."""
        try:
            with open(self._log, encoding="utf-8", errors="replace") as log:
                return "".join(log.readlines()[-lines:])
        except (OSError, TypeError):
            return ""

    def alive(self):
        return self.process is not None and self.process.poll() is None

    # The tree ---------------------------------------------------------

    def windows(self):
        """The program's top-level windows that show on screen."""
        return [w for w in self._root if w is not None and is_showing(w)]

    def window(self, title):
        for w in self.windows():
            if w.name == title:
                return w
        return None

    def wait_window(self, title, timeout=DEFAULT_TIMEOUT):
        return wait_until(lambda: self.window(title), timeout, what='the window "%s"' % title)

    def wait_gone(self, title, timeout=DEFAULT_TIMEOUT):
        wait_until(lambda: self.window(title) is None, timeout, what='the window "%s" to close' % title)


def atspi():
    """The accessibility bindings, imported only once the desktop has set
    the addresses they connect to."""
    import pyatspi
    return pyatspi


def has_state(accessible, name):
    """Whether an accessible is in the state named `name` ("focused", "selected" ...)."""
    return accessible.getState().contains(getattr(atspi(), "STATE_" + name.upper()))


def is_showing(accessible):
    return has_state(accessible, "showing")


def is_enabled(accessible):
    return has_state(accessible, "sensitive") and has_state(accessible, "enabled")


def descendants(root, predicate=lambda a: True):
    """Every accessible under `root` (depth first) that `predicate` accepts."""
    found = []
    stack = [root]
    while stack:
        node = stack.pop()
        if node is None:
            continue
        if node is not root and predicate(node):
            found.append(node)
        try:
            stack.extend(reversed([node.getChildAtIndex(i) for i in range(node.childCount)]))
        except Exception:
            continue
    return found


def find(root, role, name, showing=True):
    """The one control under `root` with this role name and accessible name."""
    matches = descendants(root, lambda a: a.getRoleName() == role and a.name == name
                          and (not showing or is_showing(a)))
    if len(matches) > 1:
        raise AssertionError("%d controls are %s \"%s\"" % (len(matches), role, name))
    return matches[0] if matches else None


def wait_find(root, role, name, timeout=DEFAULT_TIMEOUT):
    return wait_until(lambda: find(root, role, name), timeout, what='%s "%s"' % (role, name))


def centre(accessible):
    """The centre of a control's place on the screen."""
    box = accessible.queryComponent().getExtents(atspi().DESKTOP_COORDS)
    if box.width <= 0 or box.height <= 0:
        raise AssertionError('%s "%s" has no place on screen' % (accessible.getRoleName(), accessible.name))
    return box.x + box.width // 2, box.y + box.height // 2


def text_of(accessible):
    text = accessible.queryText()
    return text.getText(0, text.characterCount)
