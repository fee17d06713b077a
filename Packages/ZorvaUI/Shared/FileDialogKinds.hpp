#pragma once

#include <QString>

class QFileDialog;

namespace zorva::ui {

// Gives the dialog one filter that reads as the kinds the importer takes ("Documents: PDF,
// text, Markdown, source code") and lists every file: a file of another kind is picked or
// typed like any other and refused by the importer, by name and with its reason
// (RefusedFiles), rather than left out by the dialog without a word.
void offerFileKinds(QFileDialog &dialog, const QString &kinds);

} // namespace zorva::ui
