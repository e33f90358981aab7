// SPDX-License-Identifier: GPL-3.0-or-later
#include "machine_identity.h"

#include "adapter_address.h"

QString GetMachineId()
{
    // The adapter text is returned as it comes, with no formatting here.
    return firstAdapterAddressText();
}
