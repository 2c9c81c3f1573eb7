"""A short rate capability study exported for a report with the pointer:
Export everything writes both plots as PNG, SVG and PDF at the size typed
in its dialog and the tables into a folder; done again, it asks before it
replaces them: No leaves every file as it was, Yes writes them anew."""

import os
import re
import unittest

from acceptance_case import AcceptanceCase, descendants, is_enabled, text_of, wait_until

DIALOG = "Rate capability"
EXPORT_DIALOG = "Export everything"
FILES = ["plot.png", "plot.svg", "plot.pdf", "derived.png", "derived.svg", "derived.pdf",
         "summary.csv", "curves.csv", "study.toml"]


def pdf_page(path):
    """The PDF's page size in points, from its MediaBox."""
    with open(path, "rb") as pdf:
        match = re.search(rb"/MediaBox \[\s*0 0 ([0-9.]+) ([0-9.]+)\s*\]", pdf.read())
    return (float(match.group(1)), float(match.group(2))) if match else None


def snapshot(folder):
    """Each file of the folder with its inode and bytes: a file replaced is a new inode."""
    kept = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        with open(path, "rb") as data:
            kept[name] = (os.stat(path).st_ino, data.read())
    return kept


class StudyExports(AcceptanceCase):
    def run_short_study(self):
        self.select_model(0)
        entry = self.models[0]
        self.choose_menu("Analysis", "Standard", DIALOG)
        dialog = self.app.wait_window(DIALOG)
        self.type_into(dialog, "C-rates", "2, 4")
        self.type_into(dialog, "Time step (s)", "10")
        self.click_button(dialog, "OK")
        self.app.wait_gone(DIALOG)
        window = self.app.wait_window("%s - %s" % (DIALOG, entry["MODEL_NAME"]))
        stop = self.control(window, "push button", "Stop")
        wait_until(lambda: not is_enabled(stop), 180, what="the study to end")
        return window

    def question_open(self):
        return any("already exist in" in (label.name or "")
                   for w in self.app.windows()
                   for label in descendants(w, lambda a: a.getRoleName() == "label"))

    def export_everything(self, window, folder=None):
        """Presses Export everything and, in its dialog, Export (with the folder and sizes when given)."""
        self.click_button(window, "Export everything...")
        dialog = self.app.wait_window(EXPORT_DIALOG)
        if folder:
            self.type_into(dialog, "Folder", folder)
            self.type_into(dialog, "Figure width (mm)", "120")
            self.type_into(dialog, "Figure height (mm)", "80")
            self.type_into(dialog, "Font size (pt)", "9")
        else:
            # The dialog proposes what it was accepted with last.
            self.assertEqual(text_of(self.control(dialog, "text", "Figure width (mm)")), "120")
            self.assertEqual(text_of(self.control(dialog, "text", "Font size (pt)")), "9")
        self.click_button(dialog, "Export")
        self.app.wait_gone(EXPORT_DIALOG)

    def test_export_everything_then_again_asking_before_replacing(self):
        window = self.run_short_study()
        folder = os.path.join(self.app.folder, "report")
        self.export_everything(window, folder)
        wait_until(lambda: os.path.isdir(folder) and sorted(os.listdir(folder)) == sorted(FILES),
                   what="every file in the folder")
        width, height = pdf_page(os.path.join(folder, "plot.pdf"))
        self.assertAlmostEqual(width, 120 / 25.4 * 72, delta=0.5)
        self.assertAlmostEqual(height, 80 / 25.4 * 72, delta=0.5)
        status = self.control(window, "label", "Study status")
        wait_until(lambda: "Exported plot.png" in (status.description or ""), what="the status to say what was written")
        first = snapshot(folder)

        self.export_everything(window)
        self.click_button(self.window_saying("already exist in"), "Cancel")
        wait_until(lambda: not self.question_open(), what="the question to close")
        self.assertEqual(snapshot(folder), first)

        self.export_everything(window)
        self.click_button(self.window_saying("already exist in"), "Replace")
        wait_until(lambda: all(snapshot(folder)[name][0] != first[name][0] for name in FILES),
                   what="every file to be written anew")
        self.assertEqual(sorted(os.listdir(folder)), sorted(FILES))

        self.click_button(window, "Close")
        self.app.wait_gone(window.name)


if __name__ == "__main__":
    unittest.main(verbosity=2)
