#pragma once
// Registers every automation stand-in of this program under its program id. Idempotent;
// the runtime's start and the test main call it.
void registerPlatformObjects();
