#pragma once
// Event types shared by the components.
#include <functional>

class QObject;

// A notify event: the component that fires it is the Sender.
using TNotifyEvent = std::function<void(QObject* Sender)>;
