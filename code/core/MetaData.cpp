/*
 * Stores named lists of values and converts them on the way out. Setters replace the whole list
 * under a name, while getters look the name up without creating it and pass each value they return
 * through a visitor for the requested type.
 */
#include "core/MetaData.h"

bool MetaData::HasProperty(const std::string& name) const {
    return properties_.count(name) != 0;
}

// Gives 0 both for a missing name and for an empty list; HasProperty tells them apart.
std::size_t MetaData::GetPropertyMembersCount(const std::string& name) const {
    const auto found = properties_.find(name);
    return found == properties_.end() ? 0 : found->second.size();
}

void MetaData::SetProperty(const std::string& name, int value) {
    properties_[name] = Values{Value(value)};
}

void MetaData::SetProperty(const std::string& name, float value) {
    properties_[name] = Values{Value(value)};
}

void MetaData::SetProperty(const std::string& name, const std::string& value) {
    properties_[name] = Values{Value(value)};
}

void MetaData::SetProperty(const std::string& name, const char* value) {
    SetProperty(name, std::string(value));
}

// An empty vector still leaves the name present, with no values.
void MetaData::SetProperty(const std::string& name, const std::vector<int>& values) {
    properties_[name] = Values(values.begin(), values.end());
}

void MetaData::SetProperty(const std::string& name, const std::vector<std::string>& values) {
    properties_[name] = Values(values.begin(), values.end());
}

// Reads only the first value of the list and leaves the output untouched when it returns false.
bool MetaData::GetProperty(const std::string& name, std::string& value) const {
    const auto found = properties_.find(name);
    if (found == properties_.end() || found->second.empty())
        return false;
    value = std::visit(MetaDataDetail::PropertyValueVisitor<std::string>(), found->second.front());
    return true;
}

// Does not clear out first: with 7 already in it, stored values "12abc" and 2.2 read as int give
// 7, 12, 2.
template <typename T>
bool MetaData::AppendConverted(const std::string& name, std::vector<T>& out) const {
    const auto found = properties_.find(name);
    if (found == properties_.end())
        return false;
    for (const Value& value : found->second)
        out.push_back(std::visit(MetaDataDetail::PropertyValueVisitor<T>(), value));
    return true;
}

bool MetaData::GetProperty(const std::string& name, std::vector<int>& values) const {
    return AppendConverted(name, values);
}

bool MetaData::GetProperty(const std::string& name, std::vector<std::string>& values) const {
    return AppendConverted(name, values);
}
