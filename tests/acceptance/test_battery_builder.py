"""The battery builder, worked with the pointer: Tool > Battery builder opens
it, the NiMH chemistry gives its constants, and a name and Add to catalogue
put the new model into models.md and the model selection."""

import os
import unittest

from acceptance_case import SELECT_TITLE, AcceptanceCase, catalogue, centre, descendants, is_showing, text_of, \
    wait_until
from harness import atspi

BUILDER_TITLE = "Battery builder"


class BatteryBuilder(AcceptanceCase):
    def labelled(self, window, label_name):
        """The control a label names, as a screen reader finds it: through the
        label's "label for" relation (a list's own name is its current line)."""
        label = self.control(window, "label", label_name)
        for relation in label.getRelationSet():
            if relation.getRelationType() == atspi().RELATION_LABEL_FOR:
                return relation.getTarget(0)
        self.fail('the label "%s" names no control' % label_name)

    def pick_from_list(self, window, label_name, item_name):
        """Opens the drop-down list a label names with the pointer and clicks one of its lines."""
        self.click(self.labelled(window, label_name))

        def shown_item():
            for root in self.app.windows():
                for item in descendants(root, lambda a: a.getRoleName() in ("list item", "menu item")
                                        and a.name == item_name):
                    if is_showing(item) and centre(item)[1] > 0:
                        return item
            return None
        self.click(wait_until(shown_item, what='the line "%s" of the open list' % item_name))
        wait_until(lambda: self.labelled(window, label_name).name == item_name, what='"%s" chosen' % item_name)

    def test_a_chemistry_added_to_the_catalogue_is_listed_in_select_battery(self):
        self.choose_menu("Tool", "Battery builder")
        builder = self.app.wait_window(BUILDER_TITLE)
        constants = self.control(builder, "label", "Constants")
        self.assertNotIn("E0 =", constants.description, "constants before any point was given")
        self.assertEqual(self.enabled_buttons(builder).count("Add to catalogue"), 0,
                         "Add to catalogue before anything was built")

        self.pick_from_list(builder, "Chemistry", "NiMH")
        wait_until(lambda: "E0 = " in constants.description and "Q = 7 Ah" in constants.description,
                   what="the NiMH cell's constants")
        for field, value in (("Maximum capacity Q (Ah)", "7"), ("Current of the curve (A)", "1.3")):
            self.assertEqual(text_of(self.control(builder, "text", field)), value, field)

        self.type_into(builder, "Name", "Bench NiMH")
        wait_until(lambda: text_of(self.control(builder, "text", "Circuit file")) == "BENCHNIM.CIR",
                   what="the circuit file proposed from the name")
        self.click_button(builder, "Add to catalogue")
        saved = wait_until(lambda: len(catalogue(self.app.folder)) == len(self.models) + 1
                           and catalogue(self.app.folder), what="models.md to hold the new model")
        entry = saved[-1]
        self.assertEqual(entry["MODEL_NAME"], "Bench NiMH")
        self.assertEqual((entry["MODEL_FILE"], entry["PARAM_FILE"]), ("BENCHNIM.CIR", "BENCHNIMP.CIR"))
        for key, value in (("IRAT", 6.5), ("EMIN", 1.0), ("EMAX", 1.4), ("CAPACITY", 6.5)):
            self.assertEqual(float(entry[key]), value, key)
        for name in ("BENCHNIM.CIR", "BENCHNIMP.CIR"):
            self.assertTrue(os.path.isfile(os.path.join(self.app.folder, name)), name)
        self.assertEqual([e["MODEL_NAME"] for e in saved[:-1]], [e["MODEL_NAME"] for e in self.models])
        status = self.control(builder, "label", "Builder status")
        wait_until(lambda: "was added" in status.description, what="the status line to say so")

        # Closed, it leaves the main window, which lists the new model.
        self.click_button(builder, "Close")
        self.app.wait_gone(BUILDER_TITLE)
        self.click_button(self.main, "Select battery")
        selection = self.app.wait_window(SELECT_TITLE)
        self.control(selection, "list item", "Bench NiMH")
        self.click_button(selection, "Cancel")
        self.app.wait_gone(SELECT_TITLE)


if __name__ == "__main__":
    unittest.main(verbosity=2)
