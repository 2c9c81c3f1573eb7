"""What a screen reader hears of a run's progress: the progress figure under
the main window's indicator and the status line of a study's results window
keep their names, and the accessibility tree gives what they show as their
description while the run goes on and once it has ended."""

import re
import unittest

from acceptance_case import AcceptanceCase, find, is_enabled, is_showing, wait_until

FIGURE = "Simulation progress figure"
STATUS = "Study status"
DURATION = "Duration of analysis (hr)"
STEP = "Time step (s)"
# "42 %, about 3 min left" and the like.
PROGRESS = re.compile(r"^(\d+) %, about .* left$")


class RunStatus(AcceptanceCase):
    def test_the_progress_figure_reads_the_percentage_and_time_left(self):
        self.select_model(0)
        self.choose_menu("Analysis", "Basic", "Constant current")
        dialog = self.app.wait_window("Constant Current Analysis")
        # Some seconds of simulator time at a fine step.
        self.type_into(dialog, DURATION, "1")
        self.type_into(dialog, STEP, "0.01")
        self.click_button(dialog, "Run Analysis")
        self.app.wait_gone(dialog.name)

        figure = wait_until(lambda: find(self.main, "label", FIGURE), 20, 0.05, what="the progress figure")
        first = wait_until(lambda: PROGRESS.match(figure.description or ""), 20, 0.05,
                           what="a percentage in the figure's description")
        # The description follows the run: a later figure is read, not the first one kept.
        wait_until(lambda: (PROGRESS.match(figure.description or "") or first).group(1) != first.group(1), 30,
                   0.05, what="the figure's description to move on from %s" % first.group(0))
        self.assertEqual(figure.name, FIGURE)

        stop = self.control(self.main, "push button", "Stop simulation")
        wait_until(lambda: not is_enabled(stop) and is_enabled(self.main), 60, what="the run to end")
        # Once the run has ended the figure goes with the indicator.
        wait_until(lambda: not is_showing(figure), 10, what="the figure to go")

    def test_the_study_status_reads_that_the_study_finished(self):
        self.select_model(0)
        entry = self.models[0]
        self.choose_menu("Analysis", "Standard", "Rate capability")
        dialog = self.app.wait_window("Rate capability")
        self.type_into(dialog, "C-rates", "2, 4")
        self.type_into(dialog, STEP, "10")
        self.click_button(dialog, "OK")
        self.app.wait_gone(dialog.name)

        window = self.app.wait_window("Rate capability - %s" % entry["MODEL_NAME"])
        status = self.control(window, "label", STATUS)
        wait_until(lambda: (status.description or "").startswith("Study finished"), 120, 0.05,
                   what="the status's description to say the study finished")
        self.assertEqual(status.description, "Study finished: every run ended at the cut-off or the duration")
        self.assertEqual(status.name, STATUS)


if __name__ == "__main__":
    unittest.main(verbosity=2)
