"""The main window's controls, pressed with the pointer where they show."""

import unittest

from acceptance_case import MAIN_TITLE, SELECT_TITLE, AcceptanceCase, is_enabled, text_of, wait_until


class MainWindowClicks(AcceptanceCase):
    def press_select_battery(self):
        # The model selection opens; its Cancel closes it again.
        self.click_button(self.main, "Select battery")
        selection = self.app.wait_window(SELECT_TITLE)
        self.click_button(selection, "Cancel")
        self.app.wait_gone(SELECT_TITLE)

    def press_simulate(self):
        # With no model chosen the program says so; the box's OK closes it.
        self.click_button(self.main, "Simulate")
        box = self.window_saying("No model selected!")
        self.click_button(box, "OK")
        wait_until(lambda: [w.name for w in self.app.windows()] == [MAIN_TITLE], what="the message to close")

    def press_real_time_demo(self):
        # As Simulate: with no model chosen the program says so.
        self.click_button(self.main, "Real time demo")
        box = self.window_saying("No model selected!")
        self.click_button(box, "OK")
        wait_until(lambda: [w.name for w in self.app.windows()] == [MAIN_TITLE], what="the message to close")

    def press_load_sequence(self):
        # The protocol window opens; with no model chosen it says so and
        # Run stays grayed; its Close closes it again.
        self.click_button(self.main, "Load sequence")
        window = self.app.wait_window("Load sequence")
        self.control(window, "label", "No model selected: select a battery in the main window to run a protocol.")
        self.assertFalse(is_enabled(self.control(window, "push button", "Run")))
        self.click_button(window, "Close")
        self.app.wait_gone("Load sequence")

    def test_every_enabled_button_does_its_work_when_clicked(self):
        effects = {"Select battery": self.press_select_battery, "Simulate": self.press_simulate,
                   "Real time demo": self.press_real_time_demo, "Load sequence": self.press_load_sequence}
        enabled = self.enabled_buttons(self.main)
        self.assertEqual(enabled, sorted(effects), "the window's enabled buttons")
        for name in enabled:
            with self.subTest(button=name):
                effects[name]()
        self.assertEqual([w.name for w in self.app.windows()], [MAIN_TITLE])

    def test_stop_is_grayed_until_a_run(self):
        # "Stop simulation" waits for a run; "Real time demo" runs the last
        # accepted analysis live.
        self.assertFalse(is_enabled(self.control(self.main, "push button", "Stop simulation")))
        self.assertTrue(is_enabled(self.control(self.main, "push button", "Real time demo")))

    def test_a_model_chosen_by_clicking_its_line_gives_the_analyses_its_values(self):
        for line in (1, 0):
            with self.subTest(line=line):
                self.select_model(line)
                self.choose_menu("Analysis", "Basic", "Constant current")
                dialog = self.app.wait_window("Constant Current Analysis")
                self.assertEqual(self.enabled_buttons(dialog), ["Cancel", "Run Analysis"])
                for field, key in (("Current's value (A)", "IRAT"), ("Battery's voltage (V)", "EMAX")):
                    self.assertEqual(float(text_of(self.control(dialog, "text", field))),
                                     float(self.models[line][key]), field)
                self.click_button(dialog, "Cancel")
                self.app.wait_gone("Constant Current Analysis")

    def test_an_analysis_without_a_model_says_so(self):
        self.choose_menu("Analysis", "Basic", "Constant load")
        box = self.window_saying("No model selected!")
        self.click_button(box, "OK")
        wait_until(lambda: [w.name for w in self.app.windows()] == [MAIN_TITLE], what="the message to close")

    def test_about_opens_from_the_help_menu_and_ok_closes_it(self):
        self.choose_menu("Help", "About...")
        about = self.app.wait_window("About Vantellaris Battery Simulator")
        self.click_button(about, "OK")
        self.app.wait_gone("About Vantellaris Battery Simulator")

    def test_exit_from_the_file_menu_ends_the_program(self):
        self.keeps_running = False
        self.choose_menu("File", "Exit")
        wait_until(lambda: not self.app.alive(), what="the program to end")
        self.assertEqual(self.app.process.returncode, 0, self.app.log_tail())


if __name__ == "__main__":
    unittest.main(verbosity=2)
