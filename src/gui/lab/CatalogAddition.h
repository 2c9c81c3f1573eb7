#pragma once

#include <QString>

class ILabHost;
class QWidget;

namespace battsim {
struct BuiltModel;
} // namespace battsim

namespace battsim::lab {

// How adding a built model to the catalogue ended, as the builder's status
// line says it.
struct AdditionOutcome
{
    bool added = false;
    QString status;
};

// Adds `model` to the host's catalogue, asking over `window` before
// anything is lost: a model the catalogue refuses (BuiltModelRefusal) is
// not added; a name the catalogue has already asks whether that entry is
// to be replaced (its other keys kept); a model file that is another
// entry's is refused, one that is merely in the folder asks before it is
// replaced. The two files are then written into the catalogue's folder and
// the entry handed to the host, which saves the catalogue. When the
// catalogue is not saved (cancelled, failed, read again), the files the
// model wrote are taken away again and the files it replaced get their
// old bytes back.
AdditionOutcome AddBuiltModel(ILabHost& host, QWidget* window, const BuiltModel& model);

} // namespace battsim::lab
