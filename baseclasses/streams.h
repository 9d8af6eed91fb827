// The DirectShow base-class layer of this project: one header for filter code, with
// the class names and signatures of the published base-class API.
#ifndef SARVEL_BASECLASSES_STREAMS_H
#define SARVEL_BASECLASSES_STREAMS_H

#include <windows.h>
#include <ole2.h>
#include <olectl.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <strmif.h>
#include <control.h>
#include <amvideo.h>
#include <evcode.h>
#include <uuids.h>
#include <vfwmsgs.h>

#include <new>

#include "base_reftime.h"
#include "base_unknown.h"
#include "base_locks.h"
#include "base_mediatype.h"
#include "base_allocator.h"
#include "base_factory.h"
#include "base_filter.h"
#include "base_pin.h"
#include "base_thread.h"
#include "base_source.h"
#include "base_seeking.h"

#endif
