/*
 * Passes the command line to runZorva and returns its result as exit status.
 */
#include "Start/ZorvaStart.hpp"

int main(int argc, char **argv) {
    return zorva::app::runZorva(argc, argv);
}
