/*
 * Turns the exception that stopped a boot into a kind and a sentence for the user, by rethrowing
 * it and catching it by type. Damaged and newer databases get fixed wording, a data folder error
 * keeps its own text, and the rest takes the message of the general error wrapper.
 */
#include "ZorvaUI/Shell/BootFailure.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaUI/App/Bootstrap/UnwritableData.hpp"

namespace zorva::ui {

BootFailure BootFailure::of(const std::exception_ptr &error) noexcept {
    using persistence::ZorvaStoreError;
    // Handled first because `std::rethrow_exception` must not be given a null pointer.
    if (!error) {
        return {Kind::other, QString::fromStdString(core::ZorvaError::wrap(error).message())};
    }
    // The inner try recognises types; the outer one takes what it lets through, including an
    // exception thrown while a message is built.
    try {
        try {
            std::rethrow_exception(error);
        } catch (const ZorvaStoreError &store) {
            if (store.errorCase() == ZorvaStoreError::Case::damagedDatabase) {
                return {
                    Kind::damaged,
                    QStringLiteral("The database file is damaged and cannot be opened. You "
                                   "can start with a new database: the damaged file is kept "
                                   "on this ") +
                        QString::fromUtf8(core::DeviceName::noun.data(),
                                          static_cast<qsizetype>(core::DeviceName::noun.size())) +
                        QStringLiteral(", and your downloaded models, attachments and keys "
                                       "are not touched.")};
            }
            if (store.errorCase() == ZorvaStoreError::Case::newerDatabase) {
                return {Kind::newer,
                        QStringLiteral("This data was saved by a newer version of TEVK Zorva. "
                                       "Update the app to open it. Your data was left as it is.")};
            }
            // Other store errors go to the outer catch, since a throw from one handler is not seen
            // by the handlers beside it.
            throw;
        } catch (const DataFolderError &unwritable) {
            return {Kind::other, QString::fromStdString(unwritable.what())};
        }
    } catch (...) {
        // Wrapping can throw too, and an escape from a noexcept function ends the program, so the
        // last resort is an empty message.
        try {
            return {Kind::other, QString::fromStdString(
                                     core::ZorvaError::wrap(std::current_exception()).message())};
        } catch (...) {
            return {Kind::other, QString()};
        }
    }
}

} // namespace zorva::ui
