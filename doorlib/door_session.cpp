#include "doorlib/door_session.h"

namespace doorlib {

DoorState Door;

void ResetDoorSession() { Door = DoorState{}; }

}  // namespace doorlib
