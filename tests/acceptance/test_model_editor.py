"""The model selection and the model editor, worked with the pointer: a new
model is added, edited, deleted and saved with the model list; the editor's
file buttons open a chooser."""

import unittest

from acceptance_case import EDIT_TITLE, MAIN_TITLE, SELECT_TITLE, AcceptanceCase, catalogue, descendants, find, \
    has_state, is_showing, text_of, wait_until

NEW_ENTRY = [("Name", "Bench cell"), ("Description", "added by the acceptance test"), ("Circuit", "BENCH.CIR"),
             ("Parameters", "BENCHP.CIR"), ("Output", "BENCH.FIG"), ("Rated current (A)", "1.5"),
             ("Maximum voltage (V)", "4.2"), ("Minimum voltage (V)", "2.9")]


class ModelEditor(AcceptanceCase):
    def open_selection(self):
        self.click_button(self.main, "Select battery")
        return self.app.wait_window(SELECT_TITLE)

    def lines(self, selection):
        return [item.name for item in descendants(selection, lambda a: a.getRoleName() == "list item")]

    def add_new_entry(self, selection):
        """New model..., NEW_ENTRY typed into the editor, OK."""
        self.click_button(selection, "New model...")
        editor = self.app.wait_window(EDIT_TITLE)
        for field, value in NEW_ENTRY:
            self.type_into(editor, field, value)
        self.click_button(editor, "OK")
        self.app.wait_gone(EDIT_TITLE)

    def click_line(self, selection, name):
        item = self.control(selection, "list item", name)
        self.click(item)
        wait_until(lambda: has_state(item, "selected"), what="the line selected")

    def test_a_new_model_is_added_edited_and_deleted(self):
        selection = self.open_selection()
        self.assertEqual(self.enabled_buttons(selection),
                         sorted(["OK", "Cancel", "New model...", "Edit model...", "Delete model..."]))
        before = self.lines(selection)
        self.assertEqual(before, [entry["MODEL_NAME"] for entry in self.models])

        self.add_new_entry(selection)
        wait_until(lambda: self.lines(selection) == before + ["Bench cell"], what="the new line")

        # The editor opens on the entry's values; Cancel leaves them.
        self.click_line(selection, "Bench cell")
        self.click_button(selection, "Edit model...")
        editor = self.app.wait_window(EDIT_TITLE)
        for field, value in NEW_ENTRY:
            with self.subTest(field=field):
                shown = text_of(self.control(editor, "text", field))
                if field.endswith(")"):
                    self.assertEqual(float(shown), float(value))
                else:
                    self.assertEqual(shown, value)
        self.type_into(editor, "Name", "Renamed cell")
        self.click_button(editor, "Cancel")
        self.app.wait_gone(EDIT_TITLE)
        self.assertEqual(self.lines(selection), before + ["Bench cell"])

        # OK keeps what was typed.
        self.click_line(selection, "Bench cell")
        self.click_button(selection, "Edit model...")
        editor = self.app.wait_window(EDIT_TITLE)
        self.type_into(editor, "Name", "Renamed cell")
        self.click_button(editor, "OK")
        self.app.wait_gone(EDIT_TITLE)
        wait_until(lambda: self.lines(selection) == before + ["Renamed cell"], what="the renamed line")

        self.click_line(selection, "Renamed cell")
        self.click_button(selection, "Delete model...")
        wait_until(lambda: self.lines(selection) == before, what="the line to go")

        self.click_button(selection, "Cancel")
        self.app.wait_gone(SELECT_TITLE)

    def test_a_new_model_is_kept_by_save_model_list(self):
        selection = self.open_selection()
        self.add_new_entry(selection)
        self.click_button(selection, "Cancel")
        self.app.wait_gone(SELECT_TITLE)
        self.assertEqual(len(catalogue(self.app.folder)), len(self.models), "saved before being asked to")

        self.choose_menu("File", "Save model list")
        saved = wait_until(lambda: len(catalogue(self.app.folder)) == len(self.models) + 1
                           and catalogue(self.app.folder), what="models.md to hold the new model")
        keys = ["MODEL_NAME", "MODEL_DESCR", "MODEL_FILE", "PARAM_FILE", "OUTPUT_FILE", "IRAT", "EMAX", "EMIN"]
        for key, (field, value) in zip(keys, NEW_ENTRY):
            with self.subTest(key=key):
                if field.endswith(")"):
                    self.assertEqual(float(saved[-1][key]), float(value))
                else:
                    self.assertEqual(saved[-1][key], value)
        self.assertEqual([entry["MODEL_NAME"] for entry in saved[:-1]], [entry["MODEL_NAME"] for entry in self.models])

    def test_each_file_button_of_the_editor_opens_a_chooser(self):
        selection = self.open_selection()
        self.click_button(selection, "New model...")
        editor = self.app.wait_window(EDIT_TITLE)
        choosers = ["Choose the circuit file", "Choose the parameter file", "Choose the output file"]
        self.assertEqual(self.enabled_buttons(editor), sorted(["OK", "Cancel"] + choosers))
        for name in choosers:
            with self.subTest(button=name):
                button = self.control(editor, "push button", name)
                self.click(button)
                chooser = self.other_window([MAIN_TITLE, SELECT_TITLE, EDIT_TITLE])
                cancel = wait_until(lambda: find(chooser, "push button", "Cancel"), what="the chooser's Cancel")
                self.click(cancel)
                wait_until(lambda: sorted(w.name for w in self.app.windows())
                           == sorted([MAIN_TITLE, SELECT_TITLE, EDIT_TITLE]), what="the chooser to close")
        self.click_button(editor, "Cancel")
        self.app.wait_gone(EDIT_TITLE)
        self.click_button(selection, "Cancel")
        self.app.wait_gone(SELECT_TITLE)


if __name__ == "__main__":
    unittest.main(verbosity=2)
