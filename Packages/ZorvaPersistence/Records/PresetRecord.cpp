#include "ZorvaPersistence/Records/PresetRecord.hpp"

#include "ZorvaCore/Support/FieldList.hpp"

namespace zorva::persistence {

PresetRecord::PresetRecord(std::string id, std::string name, std::string system,
                           core::GenerationParameters parameters, core::Date createdAt,
                           std::optional<core::Date> updatedAt)
    : id(std::move(id))
    , name(std::move(name))
    , system(std::move(system))
    , parameters(std::move(parameters))
    , createdAt(createdAt)
    , updatedAt(updatedAt.value_or(createdAt)) {}

static_assert(ZorvaRecord<PresetRecord>);

bool operator==(const PresetRecord &a, const PresetRecord &b) {
    return core::equalFields(a, b);
}

std::size_t PresetRecord::hash() const {
    return core::hashFields(*this);
}

} // namespace zorva::persistence
