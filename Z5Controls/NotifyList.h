#pragma once
// Multicast change notification: an observable value keeps one list, interested parties
// put an entry with their handler into it, and Notify calls them in list order.
#include <QPointer>

#include <functional>
#include <vector>

class QObject;
class TNotifyEntry;

class TNotifyList {
public:
    TNotifyList() = default;
    // Writes the debug line "SysDefs.TNotifyList is not empty" when entries remain; the
    // entries are left to their owners (they only forget the list).
    ~TNotifyList();
    TNotifyList(const TNotifyList&) = delete;
    TNotifyList& operator=(const TNotifyList&) = delete;

    // Calls every entry from the first to the last whose owner is set and whose handler is
    // assigned, with Sender = this list. Entries removed by a handler are not called.
    void Notify();

    int Count() const { return int(m_entries.size()); }
    bool Contains(const TNotifyEntry* entry) const;

private:
    friend class TNotifyEntry;
    void Add(TNotifyEntry* entry);
    void Remove(TNotifyEntry* entry);

    std::vector<TNotifyEntry*> m_entries;
};

// One party's entry in a notify list: added on construction, removed on destruction, so an
// entry can never outlive its place in the list. Owner and handler may change later.
class TNotifyEntry {
public:
    using TNotifyEvent = std::function<void(TNotifyList* Sender)>;

    TNotifyEntry(TNotifyList* list, QObject* owner, TNotifyEvent handler);
    ~TNotifyEntry();
    TNotifyEntry(const TNotifyEntry&) = delete;
    TNotifyEntry& operator=(const TNotifyEntry&) = delete;

    QPointer<QObject> Owner;
    TNotifyEvent OnNotify;

    TNotifyList* List() const { return m_list; }

private:
    friend class TNotifyList;
    TNotifyList* m_list = nullptr;
};
