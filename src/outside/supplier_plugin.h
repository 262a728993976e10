// The supplier plug-in's entry points, as the engine binds them: the public supplier SDK header, so that
// the engine, the reference plug-in and the doubles share one declaration.
#ifndef NVX_OUTSIDE_SUPPLIER_PLUGIN_H
#define NVX_OUTSIDE_SUPPLIER_PLUGIN_H

#include "qvNorvessa_supplier.h"

#endif  // NVX_OUTSIDE_SUPPLIER_PLUGIN_H
