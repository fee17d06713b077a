/*
 * Turns the browser's categories and filters into the English text and symbol names shown for
 * them. The functions are stateless switches over the enumerators, without a default case, so that
 * compilers which check enum switches can point out a case not handled here. The categories'
 * contents and order are decided in ModelsBrowser.cpp, and the captions describe them in words, so
 * a changed rule there needs a matching caption here.
 */
#include "ZorvaUI/Models/ModelsBrowser/ModelCategory.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"

namespace zorva::ui {

QString title(ModelCategory category) {
    switch (category) {
    case ModelCategory::installed:
        return QStringLiteral("Installed");
    case ModelCategory::recommended:
        return QStringLiteral("Recommended");
    case ModelCategory::all:
        return QStringLiteral("All");
    case ModelCategory::reasoning:
        return QStringLiteral("Reasoning");
    case ModelCategory::coding:
        return QStringLiteral("Coding");
    case ModelCategory::vision:
        return QStringLiteral("Vision");
    case ModelCategory::lightweight:
        return QStringLiteral("Lightweight");
    case ModelCategory::experimental:
        return QStringLiteral("Experimental");
    }
    // Reached only by a value outside the enumerators, for instance from a bad cast; the result is
    // a null string.
    return {};
}

// These are symbol names for an icon lookup, not text for the reader, and must match the lookup's
// spelling exactly.
QString symbol(ModelCategory category) {
    switch (category) {
    case ModelCategory::installed:
        return QStringLiteral("internaldrive");
    case ModelCategory::recommended:
        return QStringLiteral("checkmark.seal");
    case ModelCategory::all:
        return QStringLiteral("square.stack.3d.up");
    case ModelCategory::reasoning:
        return QStringLiteral("brain");
    case ModelCategory::coding:
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    case ModelCategory::vision:
        return QStringLiteral("eye");
    case ModelCategory::lightweight:
        return QStringLiteral("feather");
    case ModelCategory::experimental:
        return QStringLiteral("flask");
    }
    return {};
}

// The noun lands in the middle of a sentence, so it is passed in lower case and with its
// determiner: "this computer" gives "Models on this computer, and downloads in progress." Only two
// categories use it.
QString caption(ModelCategory category, const QString &deviceNoun) {
    switch (category) {
    case ModelCategory::installed:
        return QStringLiteral("Models on ") + deviceNoun +
               QStringLiteral(", and downloads in progress.");
    case ModelCategory::recommended:
        // Size orders the models within one compatibility class; the class itself comes first in
        // the ranking done by recommended().
        return QStringLiteral("Verified models the compatibility engine classes Excellent Fit or "
                              "Compatible for ") +
               deviceNoun + QStringLiteral(", larger first.");
    case ModelCategory::all:
        return QStringLiteral("Every catalogue entry and every model you added.");
    case ModelCategory::reasoning:
        return QStringLiteral("Models tagged for step-by-step reasoning.");
    case ModelCategory::coding:
        return QStringLiteral("Models tagged for programming.");
    case ModelCategory::vision:
        return QStringLiteral("Models that accept images.");
    case ModelCategory::lightweight:
        return QStringLiteral("Small downloads with a small memory footprint.");
    case ModelCategory::experimental:
        return QStringLiteral("Not run end to end with Zorva, or added by you from Hugging Face. "
                              "They may fail to load or answer poorly.");
    }
    return {};
}

QString title(ModelStatusFilter filter) {
    switch (filter) {
    case ModelStatusFilter::any:
        return QStringLiteral("Any status");
    case ModelStatusFilter::verified:
        // The system name is passed with its explicit length, so the conversion does not rely on a
        // terminating zero.
        return QStringLiteral("Verified (on %1)")
            .arg(QString::fromUtf8(core::DeviceName::system.data(),
                                   static_cast<qsizetype>(core::DeviceName::system.size())));
    case ModelStatusFilter::experimental:
        return QStringLiteral("Experimental");
    }
    return {};
}

QString title(ModelSourceFilter filter) {
    switch (filter) {
    case ModelSourceFilter::any:
        return QStringLiteral("Any source");
    case ModelSourceFilter::mirror:
        return QStringLiteral("Mirror-hosted");
    // The filter behind this title keeps the cards that LicenceFacts does not report as mirrored.
    case ModelSourceFilter::huggingFace:
        return QStringLiteral("Hugging Face only");
    }
    return {};
}

} // namespace zorva::ui
