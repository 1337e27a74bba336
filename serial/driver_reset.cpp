#include "serial/driver_reset.h"

#include "serial/port_record.h"
#include "serial/uart_open.h"

namespace serial {

void ResetSerial() {
    ResetPortRegistry();
    ResetUartDriver();
}

}  // namespace serial
