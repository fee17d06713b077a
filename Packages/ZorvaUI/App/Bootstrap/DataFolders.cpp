#include "ZorvaUI/App/Bootstrap/DataFolders.hpp"

#include "ZorvaLocal/ModelStore/ModelStore.hpp"

namespace zorva::ui {

std::filesystem::path applicationSupportFolder() {
    // The models root sits in the same "TEVK Zorva" folder of the application-support folder,
    // which it resolves and makes.
    return local::ModelStore::defaultRoot().parent_path().parent_path();
}

std::filesystem::path dataFolder(const std::filesystem::path &support) {
    return support / "TEVK Zorva" / "Data";
}

} // namespace zorva::ui
