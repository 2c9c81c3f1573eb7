"""The Standard tests worked with the pointer: Analysis > Standard > Power
on the Li-ion sample proposes its values from the entry, runs the pulse
test in the Load sequence window and shows a row per pulse set in the Test
tab; Charge on the NiMH sample proposes a timed charge and says the charge
put back against the charge taken."""

import os
import unittest

from acceptance_case import AcceptanceCase, is_showing, text_of, wait_until

WINDOW = "Load sequence"


def table_column(table, column):
    cells = table.queryTable()
    return [cells.getAccessibleAt(row, column).name for row in range(cells.nRows)]


class StandardTests(AcceptanceCase):
    def run_test(self, item, title):
        """Opens the test's dialog from the menu and returns it."""
        self.choose_menu("Analysis", "Standard", item)
        return self.app.wait_window(title)

    def wait_finished(self):
        window = self.app.wait_window(WINDOW)
        status = self.control(window, "label", "Run status")
        wait_until(lambda: (status.description or "").startswith("Finished:"), 300, what="the test's run to finish")
        return window

    def test_power_runs_the_pulse_test_and_tabulates_each_pulse_set(self):
        self.select_model(0)
        dialog = self.run_test("Power", "Power")
        one_c = float(self.models[0]["IRAT"])
        # Proposed from the entry: 1C pulses out, 0.75C in, its rated charge.
        self.assertAlmostEqual(float(text_of(self.control(dialog, "text", "Discharge pulse (A)"))), one_c)
        self.assertAlmostEqual(float(text_of(self.control(dialog, "text", "Charge pulse (A)"))), 0.75 * one_c)
        self.assertAlmostEqual(float(text_of(self.control(dialog, "text", "Rated capacity (Ah)"))), one_c)
        self.click_button(dialog, "Run")
        window = self.wait_finished()

        table = self.control(window, "table", "Pulse power table")
        wait_until(lambda: is_showing(table), what="the Test tab to show the pulse table")
        socs = [float(text) for text in table_column(table, 0)]
        self.assertEqual(len(socs), 10)
        self.assertAlmostEqual(socs[0], 100.0, delta=0.05)
        # A tenth of the rated charge, and a pulse pair's net quarter-C for
        # 10 s, between two sets: 10.07 % a step.
        for higher, lower in zip(socs, socs[1:]):
            self.assertAlmostEqual(higher - lower, 10.0 + 100.0 * 0.25 * 10 / 3600, delta=0.01)
        # The paper's series resistance at high charge is 74.5 mohm; at the
        # first point the RC parts have barely started.
        first_ohms = [float(text) for text in table_column(table, 2)[:8]]
        for ohms in first_ohms:
            self.assertGreater(ohms, 70.0)
            self.assertLess(ohms, 90.0)

        if os.environ.get("BATTSIM_SHOT"):
            self.desktop.xdotool("mousemove", 0, 0)
            os.system("import -display %s -window root %s" % (self.desktop.env["DISPLAY"], os.environ["BATTSIM_SHOT"]))

    def test_charge_on_a_nickel_cell_is_a_timed_charge(self):
        self.select_model(1)
        dialog = self.run_test("Charge", "Charge")
        # A combo box is named by the method it shows.
        self.control(dialog, "combo box", "Constant current for a time")
        self.assertEqual(float(text_of(self.control(dialog, "text", "Charge time (h)"))), 16.0)
        self.assertAlmostEqual(float(text_of(self.control(dialog, "text", "Charge current (A)"))),
                               float(self.models[1]["IRAT"]) / 10)
        self.click_button(dialog, "Run")
        window = self.wait_finished()
        summary = wait_until(lambda: self.summary(window), what="the charge test's summary")
        self.assertTrue(summary.startswith("The charge put back "), summary)
        self.assertIn(" taken: ", summary)

    def summary(self, window):
        for label in self.all_labels(window):
            if label.name.startswith("The charge put back"):
                return label.name
        return None

    def all_labels(self, node):
        if node is None:
            return []
        found = [node] if node.getRoleName() == "label" and node.name else []
        for index in range(node.childCount):
            found += self.all_labels(node.getChildAtIndex(index))
        return found


if __name__ == "__main__":
    unittest.main(verbosity=2)
