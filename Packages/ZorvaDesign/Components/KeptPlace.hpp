#pragma once

class QWidget;

namespace zorva::design {

// For a part of a form that an answer to the user's click hides (a save row the save's result
// takes away): once shown, it keeps its place when hidden, so that a click aimed below it
// before it went still lands where it was aimed. Create the part hidden, so that its place is
// kept from the first time it shows.
void keepPlaceOnceShown(QWidget &widget);

} // namespace zorva::design
