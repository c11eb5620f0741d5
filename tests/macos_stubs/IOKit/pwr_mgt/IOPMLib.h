// Stands in for Darwin's <IOKit/pwr_mgt/IOPMLib.h> in scripts/check-macos-syntax only: the
// system power registration the macOS sources use, with Darwin's signatures.
#pragma once
#ifndef QUOREL_MACOS_SYNTAX_CHECK
#error "tests/macos_stubs stand in for Darwin's headers in scripts/check-macos-syntax only"
#endif

#include <CoreFoundation/CoreFoundation.h>
#include <stdint.h>

extern "C" {

// Declares the calls that register for system sleep and wake messages, receive them through a run
// loop source and undo the registration. IORegisterForSystemPower gives three things, each with
// its own ending: the returned connection, the notification port and the notifier.
typedef unsigned int natural_t;
typedef natural_t mach_port_t;
typedef mach_port_t io_object_t;
typedef io_object_t io_service_t;
typedef io_object_t io_connect_t;
typedef int kern_return_t;
typedef int IOReturn;
typedef struct IONotificationPort* IONotificationPortRef;
typedef void (*IOServiceInterestCallback)(void* refcon, io_service_t service, natural_t messageType,
                                          void* messageArgument);

#define MACH_PORT_NULL 0

io_connect_t IORegisterForSystemPower(void* refcon, IONotificationPortRef* thePortRef,
                                      IOServiceInterestCallback callback, io_object_t* notifier);
IOReturn IODeregisterForSystemPower(io_object_t* notifier);
// Answers a sleep message: notificationID is the callback's messageArgument as an integer, and
// kernelPort the connection from the registration. Without the answer the system holds sleep back
// until a timeout.
IOReturn IOAllowPowerChange(io_connect_t kernelPort, intptr_t notificationID);
kern_return_t IOServiceClose(io_connect_t connect);
void IONotificationPortDestroy(IONotificationPortRef notify);
CFRunLoopSourceRef IONotificationPortGetRunLoopSource(IONotificationPortRef notify);
}
