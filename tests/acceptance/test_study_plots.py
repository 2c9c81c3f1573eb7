"""The results window's curves plot under the pointer: a short rate
capability study, the wheel zooming the curves plot in around the pointer,
a double click framing every curve again, then a click placing cursor A
and a Shift+click cursor B on the curve, and the cursor readout giving
what lies between them. The plot tells its view, and the readout its
text, in their accessible descriptions, which is how the test sees them."""

import re
import time
import unittest

from acceptance_case import AcceptanceCase, wait_until
from harness import centre, descendants, is_showing

DIALOG = "Rate capability"
VALUES = "C-rates"
STEP = "Time step (s)"
END_COLUMN = 10


def table_column(table, column):
    cells = table.queryTable()
    return [cells.getAccessibleAt(row, column).name for row in range(cells.nRows)]


def x_span(description):
    """The (lower, upper) of the view across, from the plot's description."""
    found = re.search(r"Shows .* from (\S+) to (\S+) and ", description or "")
    if not found:
        raise AssertionError("the plot does not describe its view: %r" % description)
    return float(found.group(1)), float(found.group(2))


class StudyPlots(AcceptanceCase):
    def named(self, window, name):
        found = wait_until(lambda: [a for a in descendants(window, lambda a: a.name == name) if is_showing(a)],
                           what='"%s" on screen' % name)
        self.assertEqual(len(found), 1, 'one control named "%s"' % name)
        return found[0]

    def test_wheel_zooms_double_click_fits_and_two_cursors_give_their_difference(self):
        self.select_model(0)
        entry = self.models[0]
        self.choose_menu("Analysis", "Standard", DIALOG)
        dialog = self.app.wait_window(DIALOG)
        self.type_into(dialog, VALUES, "2")
        self.type_into(dialog, STEP, "10")
        self.click_button(dialog, "OK")
        self.app.wait_gone(DIALOG)

        window = self.app.wait_window("%s - %s" % (DIALOG, entry["MODEL_NAME"]))
        table = self.control(window, "table", "Summary")
        wait_until(lambda: table_column(table, END_COLUMN) == ["cutoff"], 180, what="the run to end at the cut-off")
        plot = self.named(window, "Curves plot")
        time.sleep(0.5)  # the last points' replot
        fitted = x_span(plot.description)
        box = plot.queryComponent().getExtents(0)
        x, y = centre(plot)

        # Wheel up over the plot: the view narrows around the pointer.
        self.desktop.move_to(x, y)
        time.sleep(0.2)
        self.desktop.xdotool("click", "--repeat", 3, "--delay", 60, 4)
        wait_until(lambda: x_span(plot.description)[1] - x_span(plot.description)[0] < 0.8 * (fitted[1] - fitted[0]),
                   what="the wheel to zoom the curves in")
        zoomed = x_span(plot.description)
        self.assertGreater(zoomed[0], fitted[0])
        self.assertLess(zoomed[1], fitted[1])

        # A double click frames every curve again.
        self.desktop.xdotool("click", "--repeat", 2, "--delay", 80, 1)
        wait_until(lambda: x_span(plot.description) == fitted, what="the double click to fit the curves")
        time.sleep(1.0)  # past the double click interval

        # A click a third of the way across places A, a Shift+click two
        # thirds across places B on the one curve, later in the run.
        readout = self.named(window, "Cursor readout")
        self.desktop.click_at(box.x + box.width // 3, y)
        wait_until(lambda: (readout.description or "").startswith("A on run 0"), what="cursor A in the readout")
        self.desktop.move_to(box.x + 2 * box.width // 3, y)
        time.sleep(0.15)
        self.desktop.xdotool("keydown", "shift")
        try:
            self.desktop.xdotool("click", 1)
        finally:
            self.desktop.xdotool("keyup", "shift")
        wait_until(lambda: "B - A" in (readout.description or ""), what="cursor B and the difference in the readout")
        text = readout.description
        self.assertIn("B on run 0", text)
        delta_t = float(re.search(r"\u0394t = ([-+0-9.e]+) h", text).group(1))
        delta_v = float(re.search(r"\u0394V = ([-+0-9.e]+) V", text).group(1))
        delta_ah = float(re.search(r"\u0394Ah = ([-+0-9.e]+) Ah", text).group(1))
        self.assertGreater(delta_t, 0.0, text)
        self.assertLess(delta_v, 0.0, text)  # the voltage falls as the cell discharges
        # A constant 2C current: the charge between them is 2C times the time.
        one_c = float(entry.get("CAPACITY") or entry["IRAT"])
        self.assertAlmostEqual(delta_ah, 2 * one_c * delta_t, delta=0.01 * 2 * one_c * delta_t + 1e-4)

        self.shoot()

        self.click_button(window, "Close")
        self.click_button(self.window_saying("results were not exported"), "Close")
        self.app.wait_gone(window.name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
