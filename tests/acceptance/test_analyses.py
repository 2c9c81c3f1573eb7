"""The three analyses chosen through the menus with the pointer, run with the
real simulator from their dialogs' Run Analysis, run again with Simulate, and
a long run ended with Stop simulation."""

import os
import time
import unittest

from acceptance_case import MAIN_TITLE, AcceptanceCase, find, is_enabled, read_figure, simulator_processes, \
    text_of, wait_until

VOLTAGE = "Battery's voltage (V)"
DURATION = "Duration of analysis (hr)"
STEP = "Time step (s)"

# Menu item, dialog title, and the fields the dialog proposes from the
# chosen catalogue entry (field name -> catalogue key).
ANALYSES = [
    ("Constant current", "Constant Current Analysis", {"Current's value (A)": "IRAT", VOLTAGE: "EMAX"}),
    ("Variable current", "Constant Puls Analysis", {VOLTAGE: "EMAX"}),
    ("Constant load", "Constant Load Analysis", {VOLTAGE: "EMAX"}),
]

SHORT_HOURS = 0.05  # three minutes of battery time: seconds of simulator time
SHORT_STEP = 10


class Analyses(AcceptanceCase):
    def open_analysis(self, menu, title):
        self.choose_menu("Analysis", "Basic", menu)
        return self.app.wait_window(title)

    def wait_idle(self, timeout=60):
        """Waits until no run is under way: Stop grayed, no progress shown."""
        stop = self.control(self.main, "push button", "Stop simulation")
        wait_until(lambda: not is_enabled(stop) and self.progress_label() is None and is_enabled(self.main),
                   timeout, what="the run to end")

    def progress_label(self):
        return find(self.main, "label", "Simulation going on...")

    def run_short(self, dialog, figure):
        title = dialog.name
        self.type_into(dialog, DURATION, str(SHORT_HOURS))
        self.type_into(dialog, STEP, str(SHORT_STEP))
        self.click_button(dialog, "Run Analysis")
        self.app.wait_gone(title)
        wait_until(lambda: os.path.exists(figure), 120, what="the result file " + os.path.basename(figure))
        self.wait_idle(120)
        self.assertEqual([w.name for w in self.app.windows()], [MAIN_TITLE], "a message opened during the run")
        rows = read_figure(figure)
        self.assertGreaterEqual(len(rows), 2)
        # The run covered the whole duration asked for.
        self.assertAlmostEqual(rows[-1][1], SHORT_HOURS * 3600, delta=SHORT_STEP)

    def test_each_analysis_runs_from_its_menu_item_and_run_analysis(self):
        self.select_model(0)
        entry = self.models[0]
        figure = self.output_file(0)
        for menu, title, proposed in ANALYSES:
            with self.subTest(analysis=menu):
                if os.path.exists(figure):
                    os.unlink(figure)
                # Cancel closes the dialog and runs nothing.
                dialog = self.open_analysis(menu, title)
                self.assertEqual(self.enabled_buttons(dialog), ["Cancel", "Run Analysis"])
                for field, key in proposed.items():
                    self.assertEqual(float(text_of(self.control(dialog, "text", field))), float(entry[key]), field)
                self.click_button(dialog, "Cancel")
                self.app.wait_gone(title)
                time.sleep(0.5)
                self.assertFalse(os.path.exists(figure), "Cancel started a run")

                self.run_short(self.open_analysis(menu, title), figure)

    def test_simulate_runs_the_last_accepted_analysis_again(self):
        self.select_model(0)
        figure = self.output_file(0)
        self.run_short(self.open_analysis(*ANALYSES[0][:2]), figure)
        first = read_figure(figure)
        os.unlink(figure)
        self.click_button(self.main, "Simulate")
        wait_until(lambda: os.path.exists(figure), 120, what="the result file again")
        self.wait_idle(120)
        self.assertEqual(read_figure(figure), first)

    def test_stop_simulation_ends_a_long_run(self):
        self.select_model(0)
        figure = self.output_file(0)
        hours = 1000.0
        title = ANALYSES[0][1]
        dialog = self.open_analysis(ANALYSES[0][0], title)
        self.type_into(dialog, DURATION, str(int(hours)))
        self.type_into(dialog, STEP, "0.001")
        self.click_button(dialog, "Run Analysis")
        self.app.wait_gone(title)
        wait_until(lambda: self.progress_label() is not None, 20, what="the run to start")
        working = simulator_processes(self.app.process.pid)
        self.assertIn("ngspice", [name for _, name in working], "the program started no simulator")
        # The window takes input again once the simulator has started.
        stop = self.control(self.main, "push button", "Stop simulation")
        wait_until(lambda: is_enabled(stop) and is_enabled(self.main), 30, what="Stop simulation to be enabled")
        self.assertIn("ngspice", [name for _, name in simulator_processes(self.app.process.pid)],
                      "the run ended before Stop was pressed")
        self.click(stop)
        self.wait_idle(20)
        wait_until(lambda: not simulator_processes(self.app.process.pid), 10, what="the simulator to end")
        self.assertEqual([w.name for w in self.app.windows()], [MAIN_TITLE], "a message opened when stopping")
        if os.path.exists(figure):
            rows = read_figure(figure)
            self.assertLess(rows[-1][1] if rows else 0.0, hours * 3600, "the run went to its end")


if __name__ == "__main__":
    unittest.main(verbosity=2)
