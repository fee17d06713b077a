#pragma once

#include <QProxyStyle>

namespace zorva::design {

// The application's style: Fusion, the one place for what the program paints differently.
class ZorvaStyle final : public QProxyStyle {
public:
    ZorvaStyle();
};

// Makes `ZorvaStyle` the application's style.
void applyZorvaStyle();

// Lets the layout requests pending when a window is about to paint run first: a change that
// moves widgets then paints once, at its final geometry, instead of once before its layout and
// again after it. An event filter on the whole application, installed once.
void settleLayoutsBeforePaint();

} // namespace zorva::design
