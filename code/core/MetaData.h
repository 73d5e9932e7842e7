#pragma once

#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace MetaDataDetail {

// Converts one stored value to T through a text stream in its default state, so a float
// becomes the text a default stream writes (2.2, 1.23457e+06) and ints read back from
// strings stop at the first character that is not part of an integer ("12abc" gives 12).
template <typename T> struct PropertyValueVisitor;

template <> struct PropertyValueVisitor<std::string> {
    std::string operator()(const std::string& value) const { return value; }
    template <typename Number> std::string operator()(Number value) const {
        std::ostringstream text;
        text << value;
        return text.str();
    }
};

template <> struct PropertyValueVisitor<int> {
    int operator()(int value) const { return value; }
    // A text that does not begin with an integer gives 0 rather than whatever the failed
    // read left behind.
    template <typename Other> int operator()(const Other& value) const {
        std::stringstream text;
        text << value;
        int result = 0;
        if (!(text >> result))
            return 0;
        return result;
    }
};

} // namespace MetaDataDetail

// Named values about how an image was made, kept in name order. Each name holds a list of
// values; a name may be present with an empty list.
class MetaData {
public:
    using Value = std::variant<int, float, std::string>;
    using Values = std::vector<Value>;
    using Map = std::map<std::string, Values>;
    using const_iterator = Map::const_iterator;

    const_iterator begin() const { return properties_.begin(); }
    const_iterator end() const { return properties_.end(); }

    bool HasProperty(const std::string& name) const;
    std::size_t GetPropertyMembersCount(const std::string& name) const;

    void SetProperty(const std::string& name, int value);
    void SetProperty(const std::string& name, float value);
    void SetProperty(const std::string& name, const std::string& value);
    void SetProperty(const std::string& name, const char* value);
    template <typename Enum, typename = std::enable_if_t<std::is_enum_v<Enum>>>
    void SetProperty(const std::string& name, Enum value) {
        SetProperty(name, static_cast<int>(value));
    }
    void SetProperty(const std::string& name, const std::vector<int>& values);
    void SetProperty(const std::string& name, const std::vector<std::string>& values);
    void RemoveProperty(const std::string& name) { properties_.erase(name); }

    // False for a missing name and for a name without values.
    bool GetProperty(const std::string& name, std::string& value) const;
    // Appends every value, converted; false only for a missing name.
    bool GetProperty(const std::string& name, std::vector<int>& values) const;
    bool GetProperty(const std::string& name, std::vector<std::string>& values) const;

private:
    template <typename T> bool AppendConverted(const std::string& name, std::vector<T>& out) const;

    Map properties_;
};
