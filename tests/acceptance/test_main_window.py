"""The main window's controls, pressed with the pointer where they show."""

import unittest

from acceptance_case import MAIN_TITLE, SELECT_TITLE, AcceptanceCase, descendants, is_enabled, is_showing, wait_until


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
        wait_until(lambda: not is_showing(box) or box.name not in [w.name for w in self.app.windows()],
                   what="the message to close")

    def test_every_enabled_button_does_its_work_when_clicked(self):
        effects = {"Select battery": self.press_select_battery, "Simulate": self.press_simulate}
        buttons = descendants(self.main, lambda a: a.getRoleName() == "push button" and is_showing(a))
        enabled = sorted(b.name for b in buttons if is_enabled(b))
        self.assertEqual(enabled, sorted(effects), "the window's enabled buttons")
        for name in enabled:
            with self.subTest(button=name):
                effects[name]()
        self.assertEqual([w.name for w in self.app.windows()], [MAIN_TITLE])

    def test_the_buttons_shown_grayed_do_nothing(self):
        # "Stop simulation" waits for a run; the others are places to grow.
        for name in ("Load sequence", "Real time demo", "Stop simulation"):
            with self.subTest(button=name):
                button = self.control(self.main, "push button", name)
                self.assertFalse(is_enabled(button))

    def test_about_opens_from_the_help_menu_and_ok_closes_it(self):
        self.choose_menu("Help", "About...")
        about = self.app.wait_window("About Vantellaris Battery Simulator")
        self.click_button(about, "OK")
        self.app.wait_gone("About Vantellaris Battery Simulator")


if __name__ == "__main__":
    unittest.main(verbosity=2)
