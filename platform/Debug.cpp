/*
 * Sends each diagnostic line either to an installed hook or to Qt logging, using one category per
 * name. A single mutex guards both the hook and the category maps, so any thread may call
 * DebugLine or SetDebugHook. Categories start with debug output off until logging rules enable it.
 */
#include "Debug.h"

#include <QLoggingCategory>
#include <QString>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

namespace {
std::mutex& Lock()
{
    static std::mutex m;
    return m;
}
DebugHook& Hook()
{
    static DebugHook hook;
    return hook;
}
// Logging categories must outlive every use; they are kept for the life of the process.
QLoggingCategory& Category(std::string_view name)
{
    // The names are kept apart because each category holds a pointer into its name, so that string
    // must live as long as the category.
    static std::map<std::string, std::unique_ptr<std::string>, std::less<>> names;
    static std::map<std::string, std::unique_ptr<QLoggingCategory>, std::less<>> categories;
    auto it = categories.find(name);
    if (it != categories.end())
        return *it->second;
    auto& stored = names[std::string(name)];
    stored = std::make_unique<std::string>("dov." + std::string(name));
    auto category = std::make_unique<QLoggingCategory>(stored->c_str(), QtWarningMsg);
    auto& ref = *category;
    categories.emplace(std::string(name), std::move(category));
    return ref;
}
}  // namespace

void SetDebugHook(DebugHook hook)
{
    std::lock_guard guard(Lock());
    Hook() = std::move(hook);
}

void DebugLine(std::string_view category, std::string_view text)
{
    std::lock_guard guard(Lock());
    if (Hook()) {
        // The hook runs under the non-recursive lock, so it must not call DebugLine or
        // SetDebugHook itself.
        Hook()(category, text);
        return;
    }
    QLoggingCategory& cat = Category(category);
    if (cat.isDebugEnabled())
        QMessageLogger(nullptr, 0, nullptr, cat.categoryName()).debug().noquote()
            << QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace platform
