// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The machine the client runs on, as the portal server knows it: the hardware address of
// the first network adapter as 12 upper-case hexadecimal digits, or the empty text when
// there is none. Computed afresh on every call.
QString GetMachineId();
