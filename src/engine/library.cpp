// The shared library's own translation unit: the engine and its exports come from nvx_core, linked
// whole into it.
