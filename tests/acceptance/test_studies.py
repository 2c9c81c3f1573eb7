"""A study chosen through the menus with the pointer: Analysis > Standard >
Rate capability, its dialog accepted with short values, and the results
window's summary table filling with a row per run, each ending at the
cut-off; the window closes with its Close button (its results were not
exported, so it asks first) and the main window goes on."""

import unittest

from acceptance_case import AcceptanceCase, table_column, is_enabled, text_of, wait_until

DIALOG = "Rate capability"
VALUES = "C-rates"
CUTOFF = "Cut-off voltage (V)"
STEP = "Time step (s)"
END_COLUMN = 10  # run, value, current, power, runtime, Ah, Wh, mean V, W/kg, Wh/kg, end


class Studies(AcceptanceCase):
    def test_rate_capability_opens_a_results_window_whose_runs_end_at_the_cutoff(self):
        self.select_model(0)
        entry = self.models[0]
        self.choose_menu("Analysis", "Standard", DIALOG)
        dialog = self.app.wait_window(DIALOG)
        self.assertEqual(text_of(self.control(dialog, "text", VALUES)), "0.2, 0.5, 1, 2")
        self.assertEqual(float(text_of(self.control(dialog, "text", CUTOFF))), float(entry["EMIN"]))
        # Rates high enough, and a step long enough, to finish in seconds.
        self.type_into(dialog, VALUES, "1, 2, 3, 4")
        self.type_into(dialog, STEP, "10")
        self.click_button(dialog, "OK")
        self.app.wait_gone(DIALOG)

        window = self.app.wait_window("%s - %s" % (DIALOG, entry["MODEL_NAME"]))
        table = self.control(window, "table", "Summary")
        self.assertEqual(table.queryTable().nRows, 4)
        wait_until(lambda: table_column(table, END_COLUMN) == ["cutoff"] * 4, 180,
                   what="the four runs to end at the cut-off")
        self.assertEqual(table_column(table, 1), ["1", "2", "3", "4"])
        stop = self.control(window, "push button", "Stop")
        wait_until(lambda: not is_enabled(stop), what="Stop to be grayed once the study has ended")

        self.click_button(window, "Close")
        self.click_button(self.window_saying("results were not exported"), "Close")
        self.app.wait_gone(window.name)
        self.click_button(self.main, "Select battery")
        self.app.wait_window("Battary model selection")


if __name__ == "__main__":
    unittest.main(verbosity=2)
