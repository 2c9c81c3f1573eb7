"""Load sequence worked with the pointer: the button opens the protocol
window for the selected model, a ready protocol fills the editor, a line
typed wrong is listed as a problem and grays Run until it is taken out
again, Run simulates the protocol, and the step table shows a row per step,
each ended as the protocol says; closing asks about the typed text."""

import unittest

from acceptance_case import AcceptanceCase, table_column, has_state, is_enabled, text_of, wait_until

WINDOW = "Load sequence"
READY = "CC-CV charge"
ENDED_COLUMN = 5  # cycle, step, text, start, end, ended


class LoadSequence(AcceptanceCase):
    def test_a_ready_protocol_runs_on_the_selected_model_and_fills_the_step_table(self):
        self.select_model(0)
        self.click_button(self.main, "Load sequence")
        window = self.app.wait_window(WINDOW)
        run = self.control(window, "push button", "Run")
        self.assertFalse(is_enabled(run), "Run with an empty editor")

        item = self.control(window, "list item", READY)
        self.click(item)
        wait_until(lambda: has_state(item, "selected"), what="the ready protocol to be chosen")
        self.click_button(window, "Fill editor")
        editor = self.control(window, "text", "Protocol text")
        wait_until(lambda: "Hold at %s V until C/20" % self.models[0]["EMAX"] in text_of(editor),
                   what="the ready protocol at the model's full voltage")
        wait_until(lambda: is_enabled(run), what="Run once the protocol reads")

        # A line typed wrong is a problem until it is taken out again.
        self.click(editor)
        wait_until(lambda: has_state(editor, "focused"), what="focus in the editor")
        last_line = text_of(editor).count("\n") + 1
        self.desktop.keys("ctrl+End")
        self.desktop.type_text("Dischrage at 1C")
        problem = wait_until(lambda: self.listed_problem(window), what="the problem to be listed")
        self.assertTrue(problem.startswith("Line %d: \"Dischrage at 1C\"" % last_line), problem)
        self.assertFalse(is_enabled(run), "Run with a problem in the text")
        self.desktop.keys("shift+Home", "Delete")
        wait_until(lambda: is_enabled(run) and not self.listed_problem(window), what="the problem to go")

        self.click(run)
        status = self.control(window, "label", "Run status")
        wait_until(lambda: (status.description or "").startswith("Finished:"), 180, what="the run to finish")
        self.assertEqual(status.description, "Finished: 5 of 5 steps ran in 1 cycle.")
        table = self.control(window, "table", "Steps table")
        self.assertEqual(table.queryTable().nRows, 5)
        self.assertEqual(table_column(table, ENDED_COLUMN), ["until", "duration", "until", "until", "duration"])
        self.assertEqual(table_column(table, 2)[0], "Discharge at C/2 until %s V" % self.models[0]["EMIN"])
        self.assertTrue(is_enabled(self.control(window, "push button", "Export...")))

        # The text was typed in: closing asks whether to save it.
        self.click_button(window, "Close")
        self.click_button(self.window_saying("changes that were not saved"), "Discard")
        self.app.wait_gone(WINDOW)

    def listed_problem(self, window):
        """The first line of the problem list, or None."""
        problems = self.control(window, "list", "Problems")
        for index in range(problems.childCount):
            child = problems.getChildAtIndex(index)
            if child is not None and child.getRoleName() == "list item":
                return child.name
        return None


if __name__ == "__main__":
    unittest.main(verbosity=2)
