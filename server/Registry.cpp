/*
 * Holds the server's catalogue of methods and providers and the named provider parameters, with
 * every name matched without regard to case. buildRegistry fills one Registry by calling each
 * handler group's register function in turn. Each group adds its entries through addMethod or
 * addProvider, which refuse an unusable or repeated name before appending.
 */
#include "Registry.h"

#include <stdexcept>

namespace srv {

namespace {

// The one comparison behind every look-up here, so "@ID_NS" and "@id_ns" name the same parameter.
bool sameName(QStringView a, QStringView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

bool Params::has(QStringView name) const
{
    for (const auto &p : m_list)
        if (sameName(p.first, name))
            return true;
    return false;
}

QVariant Params::value(QStringView name) const
{
    // The last one wins when a client sends a name twice in different cases.
    for (auto it = m_list.crbegin(); it != m_list.crend(); ++it)
        if (sameName(it->first, name))
            return it->second;
    return QVariant();
}

void Registry::addMethod(MethodSpec entry)
{
    // Two handlers under one name would make the catalogue depend on registration order.
    if (entry.name.isEmpty() || !entry.fn || method(entry.name))
        throw std::logic_error("method '" + entry.name.toStdString() + "' is empty or registered twice");
    // Appended only after the checks pass, so a throwing registration leaves the catalogue as it
    // was.
    m_methods.append(std::move(entry));
}

void Registry::addProvider(ProviderSpec entry)
{
    if (entry.name.isEmpty() || !entry.fn || provider(entry.name))
        throw std::logic_error("provider '" + entry.name.toStdString() + "' is empty or registered twice");
    m_providers.append(std::move(entry));
}

// A linear scan. The returned pointer points into m_methods, so a later append may invalidate it.
const MethodSpec *Registry::method(QStringView name) const
{
    for (const MethodSpec &m : m_methods)
        if (sameName(m.name, name))
            return &m;
    return nullptr;
}

const ProviderSpec *Registry::provider(QStringView name) const
{
    for (const ProviderSpec &p : m_providers)
        if (sameName(p.name, name))
            return &p;
    return nullptr;
}

Registry buildRegistry()
{
    // This call order becomes the order of methods() and providers(). A name repeated across
    // groups throws std::logic_error out of buildRegistry.
    Registry r;
    registerSessionMethods(r);
    registerBusinessProviders(r);
    registerBufferMethods(r);
    registerTransferMethods(r);
    registerFileListProvider(r);
    registerDictionaryProviders(r);
    registerCounterpartyListProviders(r);
    registerEntryCardMethods(r);
    registerFileCardMethods(r);
    registerMailFileMethods(r);
    registerAdminMethods(r);
    return r;
}

} // namespace srv
