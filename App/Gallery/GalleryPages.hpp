#pragma once

#include <QString>

#include <functional>
#include <vector>

class QWidget;

namespace zorva::design {
class ToastHolder;
}

namespace zorva::gallery {

// One group of controls in every state it has, small enough for a screenshot.
struct GallerySection {
    QString name; // lower-case, hyphenated; also the screenshot's file name
    std::function<QWidget *()> make;
};

// Every section of the gallery, in page order.
std::vector<GallerySection> gallerySections();

// A section drawn in one scheme: the section on its own background, its appearance fixed.
QWidget *sectionInScheme(const GallerySection &section, bool dark, QWidget *parent = nullptr);

// The whole gallery: each section light and dark side by side, switches for reduce motion and
// reduce transparency, and a button per toast kind that sets the holder's toast.
QWidget *makeGalleryPage(design::ToastHolder *holder);

} // namespace zorva::gallery
