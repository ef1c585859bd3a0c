#include "NotifyList.h"

#include "platform/Debug.h"

#include <algorithm>

TNotifyList::~TNotifyList()
{
    if (!m_entries.empty())
        platform::DebugLine("z5", "SysDefs.TNotifyList is not empty");
    for (TNotifyEntry* entry : m_entries)
        entry->m_list = nullptr;
}

bool TNotifyList::Contains(const TNotifyEntry* entry) const
{
    return std::find(m_entries.begin(), m_entries.end(), entry) != m_entries.end();
}

void TNotifyList::Add(TNotifyEntry* entry)
{
    if (!Contains(entry))
        m_entries.push_back(entry);
}

void TNotifyList::Remove(TNotifyEntry* entry)
{
    m_entries.erase(std::remove(m_entries.begin(), m_entries.end(), entry), m_entries.end());
}

void TNotifyList::Notify()
{
    // A handler may remove entries (its own or others'): walk a snapshot and call only
    // entries still listed.
    const std::vector<TNotifyEntry*> snapshot = m_entries;
    for (TNotifyEntry* entry : snapshot) {
        if (!Contains(entry))
            continue;
        if (entry->Owner && entry->OnNotify) {
            // A copy: the handler may free its own entry.
            const TNotifyEntry::TNotifyEvent handler = entry->OnNotify;
            handler(this);
        }
    }
}

TNotifyEntry::TNotifyEntry(TNotifyList* list, QObject* owner, TNotifyEvent handler)
    : Owner(owner), OnNotify(std::move(handler)), m_list(list)
{
    if (m_list)
        m_list->Add(this);
}

TNotifyEntry::~TNotifyEntry()
{
    if (m_list)
        m_list->Remove(this);
}
