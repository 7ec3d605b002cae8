// How a pasteboard item stores its data by type and fetches promised data when asked.
#include "desktop/pasteboard/NSPasteboardItem.hpp"

#include <QMimeData>
#include <algorithm>

namespace velmora {

// A linear search in the order types were set. Each type appears once, because setData and
// setPromisedData reuse an existing entry, so the first match is the only one.
NSPasteboardItem::Entry* NSPasteboardItem::find(const NSPasteboardType& type) {
    const auto it = std::find_if(entries_.begin(), entries_.end(),
                                 [&](const Entry& e) { return e.type == type; });
    return it == entries_.end() ? nullptr : &*it;
}

const NSPasteboardItem::Entry* NSPasteboardItem::find(const NSPasteboardType& type) const {
    // The const overload forwards to the non-const search and only reads the result.
    return const_cast<NSPasteboardItem*>(this)->find(type);
}

std::vector<NSPasteboardType> NSPasteboardItem::types() const {
    std::vector<NSPasteboardType> types;
    types.reserve(entries_.size());
    for (const auto& e : entries_) {
        types.push_back(e.type);
    }
    return types;
}

bool NSPasteboardItem::hasType(const NSPasteboardType& type) const {
    return find(type) != nullptr;
}

std::optional<NSPasteboardType>
NSPasteboardItem::availableType(const std::vector<NSPasteboardType>& types) const {
    for (const auto& type : types) {
        if (hasType(type)) {
            return type;
        }
    }
    return std::nullopt;
}

// Setting a type the item already has replaces its data in place, so its position in types() stays
// the same. Clearing source and format drops any promise, so data() never fetches over these
// bytes.
void NSPasteboardItem::setData(NSPasteboardData data, const NSPasteboardType& type) {
    Entry* entry = find(type);
    if (entry == nullptr) {
        entry = &entries_.emplace_back();
        entry->type = type;
    }
    entry->data = std::move(data);
    entry->source = nullptr;
    entry->format.clear();
}

void NSPasteboardItem::setString(const std::string& string, const NSPasteboardType& type) {
    setData(NSPasteboardData(string.begin(), string.end()), type);
}

void NSPasteboardItem::setPromisedData(const NSPasteboardType& type,
                                       QPointer<const QMimeData> source, std::string format) {
    Entry* entry = find(type);
    if (entry == nullptr) {
        entry = &entries_.emplace_back();
        entry->type = type;
    }
    // Resetting the data makes data() read the source on the next ask instead of returning bytes
    // set earlier.
    entry->data.reset();
    entry->source = std::move(source);
    entry->format = std::move(format);
}

std::optional<NSPasteboardData> NSPasteboardItem::data(const NSPasteboardType& type) const {
    const Entry* entry = find(type);
    if (entry == nullptr) {
        return std::nullopt;
    }
    // The fetch happens at most once. The bytes are cached in the mutable field, so later calls
    // return them even after the source is gone. If the source is already gone at the first ask,
    // data stays empty and the result is nullopt.
    if (!entry->data && entry->source != nullptr) {
        const QByteArray bytes = entry->source->data(QString::fromStdString(entry->format));
        entry->data = NSPasteboardData(bytes.begin(), bytes.end());
    }
    return entry->data;
}

std::optional<std::string> NSPasteboardItem::string(const NSPasteboardType& type) const {
    const auto bytes = data(type);
    if (!bytes) {
        return std::nullopt;
    }
    // The bytes are copied as they are, with no check of their encoding.
    return std::string(bytes->begin(), bytes->end());
}

} // namespace velmora
