"""The Standard tests worked with the pointer: Analysis > Standard > Power
on the Li-ion sample proposes its values from the entry, runs the pulse
test in the Load sequence window and shows a row per pulse set in the Test
tab; Charge on the NiMH sample proposes a timed charge and says the charge
put back against the charge taken."""

import math
import re
import unittest

from acceptance_case import AcceptanceCase, descendants, is_showing, table_column, text_of, wait_until

WINDOW = "Load sequence"


def paper_series_ohms(soc):
    """Rseries(SOC) of the Li-ion sample (Chen and Rincon-Mora 2006)."""
    return 0.1562 * math.exp(-24.37 * soc) + 0.07446


def paper_ohms_at(soc, seconds, amps, capacity_ah=0.85):
    """What a rested cell's voltage drop over its current is `seconds` into
    a constant discharge pulse: Rseries, each RC pair R * (1 - exp(-t/RC)),
    and the open-circuit voltage's slope times the charge taken."""
    rts = 0.3208 * math.exp(-29.14 * soc) + 0.04669
    cts = -752.9 * math.exp(-13.51 * soc) + 703.6
    rtl = 6.603 * math.exp(-155.2 * soc) + 0.04984
    ctl = -6056 * math.exp(-27.12 * soc) + 4475
    dvoc_dsoc = 1.031 * 35 * math.exp(-35 * soc) + 0.2156 - 2 * 0.1178 * soc + 3 * 0.3201 * soc * soc
    taken = amps * seconds / 3600 / capacity_ah
    return (paper_series_ohms(soc) + rts * (1 - math.exp(-seconds / (rts * cts)))
            + rtl * (1 - math.exp(-seconds / (rtl * ctl))) + dvoc_dsoc * taken / amps)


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
        # The resistances against the Li-ion sample's fitted curves: at the
        # first point only the series resistance has answered; at 10 s the
        # two RC pairs have charged for 10 s and the open-circuit voltage has
        # fallen with the charge taken.
        first = [float(text) / 1000 for text in table_column(table, 2)]
        at_10_s = [float(text) / 1000 for text in table_column(table, 3)]
        for soc_percent, first_ohms, end_ohms in zip(socs, first, at_10_s):
            soc = soc_percent / 100
            if soc < 0.15:
                continue  # below 15 % the curves change too fast within a pulse
            self.assertAlmostEqual(first_ohms, paper_series_ohms(soc), delta=0.015 * first_ohms)
            self.assertAlmostEqual(end_ohms, paper_ohms_at(soc, 10.0, one_c), delta=0.015 * end_ohms)

        self.shoot()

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

    def test_charge_retention_loses_what_the_nickel_cells_self_discharge_takes(self):
        self.select_model(1)
        dialog = self.run_test("Charge retention", "Charge retention")
        self.assertEqual(float(text_of(self.control(dialog, "text", "Rest (days)"))), 28.0)
        self.click_button(dialog, "Run")
        window = self.wait_finished()
        summary = wait_until(lambda: self.summary(window, "After 28 days at rest"), what="the retention")
        match = re.match(r"After 28 days at rest the cell gave ([0-9.]+) Ah, ([0-9.]+) % of the ([0-9.]+) Ah "
                         r"it gave right after the charge\.$", summary)
        self.assertIsNotNone(match, summary)
        retained, percent, reference = (float(group) for group in match.groups())
        # The NiMH sample loses SDRATE = 20 % of its charge per 30 days at
        # rest: from full (QMAX = 7.0 Ah) 7.0 * (1 - exp(-28 * 0.2 / 30)) =
        # 1.192 Ah over the 28 days, less the hour's rest before the
        # reference discharge, 7.0 * 0.2 / 720 = 0.0019 Ah.
        self.assertAlmostEqual(reference - retained, 1.190, delta=0.012)
        self.assertAlmostEqual(percent, 100 * retained / reference, delta=0.06)

        self.shoot()

    def summary(self, window, start="The charge put back"):
        """The label of the Test result tab, once it says its figures."""
        for label in descendants(window, lambda a: a.getRoleName() == "label"):
            if (label.name or "").startswith(start):
                return label.name
        return None

if __name__ == "__main__":
    unittest.main(verbosity=2)
