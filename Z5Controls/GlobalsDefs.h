#pragma once
// The program's global settings objects: the default instance, made at start-up with its
// built-in defaults (no owner, registry or exchange), and the instance in use.
class TConGlobals;

namespace GlobalsDefs {

// Made by Initialize(), freed by Finalize(); null outside that span.
TConGlobals* DefaultGlobals();
// The instance applications should use: the default, or the first instance made while
// the default was current.
TConGlobals* CurrentGlobals();
// G becomes current when the default is current.
void SetCurrentGlobals(TConGlobals* G);
// When G is current, the default becomes current again.
void ReleaseCurrentGlobals(TConGlobals* G);

// Called by the program's entry around its run (instead of unit initialisation and
// finalisation, so nothing depends on the order of static objects).
void Initialize();
void Finalize();

}  // namespace GlobalsDefs
