/*
 * Tests a notify list. Notify calls each entry in the order it was created and skips entries that
 * have no owner or no handler. Handlers may destroy their own entry or a later one during a
 * notification. Destroying a list that still holds entries detaches them, calls no handler and
 * writes one debug line.
 */
#include "Z5Controls/NotifyList.h"

#include "platform/Debug.h"

#include <QObject>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

TEST(NotifyList, CallsEntriesInOrderAndSkipsIncompleteOnes)
{
    QObject owner;
    std::vector<std::string> calls;
    auto list = std::make_unique<TNotifyList>();
    list->Notify();  // empty: nothing happens

    TNotifyList* sender = nullptr;
    // Each entry joins the list when constructed. Its handler receives the list that is notifying,
    // which is checked below against list.get().
    TNotifyEntry a(list.get(), &owner, [&](TNotifyList* s) { calls.push_back("a"); sender = s; });
    // noOwner and noHandler stay in the list, but Notify passes over them, so only a and b reach
    // calls.
    TNotifyEntry noOwner(list.get(), nullptr, [&](TNotifyList*) { calls.push_back("no owner"); });
    TNotifyEntry noHandler(list.get(), &owner, nullptr);
    TNotifyEntry b(list.get(), &owner, [&](TNotifyList*) { calls.push_back("b"); });
    list->Notify();
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(sender, list.get());

    {
        // An owner that goes away disables its entry.
        QObject shortLived;
        TNotifyEntry c(list.get(), &shortLived, [&](TNotifyList*) { calls.push_back("c"); });
        // Owner is cleared by hand, as happens once an owner is gone. c is skipped, so this Notify
        // appends only a and b again.
        c.Owner = nullptr;
        list->Notify();
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b", "a", "b"}));
}

TEST(NotifyList, HandlersMayRemoveEntriesDuringNotify)
{
    QObject owner;
    TNotifyList list;
    std::vector<std::string> calls;
    std::unique_ptr<TNotifyEntry> second;
    // first runs before second, so destroying second here means second's handler never runs in
    // this pass.
    std::unique_ptr<TNotifyEntry> first = std::make_unique<TNotifyEntry>(&list, &owner, [&](TNotifyList*) {
        calls.push_back("first");
        second.reset();  // removes a later entry
    });
    second = std::make_unique<TNotifyEntry>(&list, &owner, [&](TNotifyList*) { calls.push_back("second"); });
    std::unique_ptr<TNotifyEntry> self;
    self = std::make_unique<TNotifyEntry>(&list, &owner, [&](TNotifyList*) {
        calls.push_back("self");
        // Removing itself from inside its own call is allowed too.
        auto doomed = std::move(self);
        doomed.reset();
    });
    list.Notify();
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "self"}));
    // Only first is left: second and self were both destroyed during Notify, so Count is 1.
    EXPECT_EQ(list.Count(), 1);
}

TEST(NotifyList, DestroyingANonEmptyListWritesOneDebugLineAndLeavesEntries)
{
    std::vector<std::string> lines;
    // The hook captures debug text so the test can see what destroying the list writes. It is
    // cleared before the checks so that later output never reaches lines.
    platform::SetDebugHook([&](std::string_view, std::string_view text) { lines.emplace_back(text); });
    QObject owner;
    int calls = 0;
    auto list = std::make_unique<TNotifyList>();
    TNotifyEntry a(list.get(), &owner, [&](TNotifyList*) { ++calls; });
    TNotifyEntry b(list.get(), &owner, [&](TNotifyList*) { ++calls; });
    // Freeing the list while a and b still exist detaches them: their List() becomes null and
    // neither handler runs.
    list.reset();
    platform::SetDebugHook(nullptr);
    EXPECT_EQ(lines, (std::vector<std::string>{"SysDefs.TNotifyList is not empty"}));
    EXPECT_EQ(a.List(), nullptr);
    EXPECT_TRUE(a.OnNotify);  // untouched, and its later destruction is safe
    EXPECT_EQ(calls, 0);
}
