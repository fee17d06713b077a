#include "ZorvaUI/App/Bootstrap/DataFolders.hpp"

#include "ZorvaLocal/ModelStore/ModelStore.hpp"
#include "ZorvaPersistence/Support/PrivateFolder.hpp"

namespace zorva::ui {

std::filesystem::path applicationSupportFolder() {
    // The models root sits in the same "TEVK Zorva" folder of the application-support folder,
    // which it resolves and makes.
    return local::ModelStore::defaultRoot().parent_path().parent_path();
}

std::filesystem::path dataFolder(const std::filesystem::path &support) {
    return support / "TEVK Zorva" / "Data";
}

void makeDataFolder(const std::filesystem::path &data) {
    // The application's folder first, so that it is not made with the umask's mode.
    for (const std::filesystem::path &folder : {data.parent_path(), data}) {
        persistence::createPrivateFolder(folder);
        persistence::restrictToOwner(folder);
    }
}

} // namespace zorva::ui
