// Namespaces read as the ordinary attribute lookup reads them, WITHOUT running Python
// code: what a fast path checks before it relies on a library's or a class's own
// behaviour. The opposite of pyops.hpp, whose operations run Python code by design.
//
// A dict look-up compares the name with the stored keys of the same hash. For a key that
// is an exact str that comparison is the interpreter's own; any other key, a str subclass
// included, compares through its own __eq__, which may run Python code and change what is
// being looked at (a class's bases, the namespace itself). So a namespace is looked at
// only while every key in it is an exact str, a method order is walked through a strong
// reference to it, and a look-up that fails all the same ends the check with its error.
//
// Scanning every key of every namespace a check reads would cost more than the reads it
// guards, so a dict found to hold exact strs only is remembered, and scanned again only
// once it may have gained another key: from CPython 3.12 a dict watcher (public API) says
// so; 3.10 and 3.11 have no public way to learn it, so there the dict's version tag, the
// interpreter's own namespace guard (PEP 509), is read: it changes at every change of
// the dict and is never given to another dict.
//
// It takes nothing from pyops.hpp: pyops builds on it instead (kept_global), so that what
// runs Python code may use what runs none, and never the other way round.
#pragma once

#include <pybind11/pybind11.h>

#include "pyutil/compat.hpp"

#include <array>
#include <cstdint>

namespace py = pybind11;

namespace pyutil {

namespace detail {

// A dict known to hold exact strs only: the dict (compared, never dereferenced: it may be
// gone) and, before 3.12, its version tag when it was scanned.
struct KnownNamespace {
    PyObject* dict = nullptr;
    uint64_t version = 0;
};

constexpr size_t known_slots = 256;  // a power of two; a check reads about a dozen dicts
constexpr size_t known_ways = 4;     // the slots a dict may take, from its own on

inline std::array<KnownNamespace, known_slots>& known_namespaces() {
    static std::array<KnownNamespace, known_slots> table{};  // constant-initialised
    return table;
}

inline size_t known_slot(PyObject* dict) {
    uint64_t bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(dict)) >> 4;
    return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 56) & (known_slots - 1);
}

// Way `way` of the slots `dict` may take.
inline KnownNamespace& known_way(PyObject* dict, size_t way) {
    return known_namespaces()[(known_slot(dict) + way) & (known_slots - 1)];
}

inline KnownNamespace* known_entry(PyObject* dict) {
    for (size_t way = 0; way < known_ways; ++way)
        if (known_way(dict, way).dict == dict) return &known_way(dict, way);
    return nullptr;
}

#if PY_VERSION_HEX >= 0x030C0000
// Changes to the watched namespaces so far: every change to any of them counts.
inline uint64_t& namespace_changes() {
    static uint64_t count = 1;
    return count;
}

// A dict that may have gained a key that is not an exact str, or that is going away (its
// address may be given to another dict), is no longer known.
inline int namespace_changed(PyDict_WatchEvent event, PyObject* dict, PyObject* key, PyObject*) {
    ++namespace_changes();
    bool forget = event == PyDict_EVENT_CLONED || event == PyDict_EVENT_DEALLOCATED ||
                  (event == PyDict_EVENT_ADDED && !PyUnicode_CheckExact(key));
    if (forget)
        if (KnownNamespace* entry = known_entry(dict)) *entry = KnownNamespace();
    return 0;
}

// The watcher's id, or -1 where none could be had (all taken): nothing is remembered then.
inline int namespace_watcher() {
    static int id = [] {
        int made = PyDict_AddWatcher(namespace_changed);
        if (made < 0) PyErr_Clear();
        return made;
    }();
    return id;
}

inline bool still_known(const KnownNamespace&, PyObject*) { return true; }

// The count of changes, `dict` being watched from now on; 0 where it cannot be.
inline uint64_t namespace_stamp(PyObject* dict) {
    int watcher = namespace_watcher();
    if (watcher < 0 || PyDict_Watch(watcher, dict) < 0) {
        PyErr_Clear();
        return 0;
    }
    return namespace_changes();
}

inline bool start_knowing(KnownNamespace& entry, PyObject* dict) {
    if (namespace_stamp(dict) == 0) return false;
    entry.dict = dict;
    return true;
}
#else
inline uint64_t dict_version(PyObject* dict) { return reinterpret_cast<PyDictObject*>(dict)->ma_version_tag; }

inline bool still_known(const KnownNamespace& entry, PyObject* dict) { return entry.version == dict_version(dict); }

inline uint64_t namespace_stamp(PyObject* dict) { return dict_version(dict); }

inline bool start_knowing(KnownNamespace& entry, PyObject* dict) {
    entry.dict = dict;
    entry.version = dict_version(dict);
    return true;
}
#endif

// Remembers `dict` as holding exact strs only: in a slot of its own, a free one, or else
// one of its ways in turn.
inline void remember_namespace(PyObject* dict) {
    KnownNamespace* slot = known_entry(dict);
    for (size_t way = 0; !slot && way < known_ways; ++way)
        if (!known_way(dict, way).dict) slot = &known_way(dict, way);
    if (!slot) {
        static size_t turn = 0;
        slot = &known_way(dict, turn++ % known_ways);
    }
    KnownNamespace entry;
    if (start_knowing(entry, dict)) *slot = entry;
}

}  // namespace detail

// Whether every key of the dict `d` is an exact str. Runs no Python code and allocates
// nothing.
inline bool exact_str_keys(py::handle d) {
    PyObject* dict = d.ptr();
    if (const detail::KnownNamespace* entry = detail::known_entry(dict))
        if (detail::still_known(*entry, dict)) return true;
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &pos, &key, &value))
        if (!PyUnicode_CheckExact(key)) return false;
    detail::remember_namespace(dict);
    return true;
}

// A stamp of the namespace `d` that stays the same while `d` does not change (it may
// change with other namespaces too), or 0 where none can be had.
inline uint64_t namespace_stamp(py::handle d) { return detail::namespace_stamp(d.ptr()); }

// The value of `name` (an exact str) in a namespace of exact str keys, borrowed, or null
// where it has none. Such a look-up cannot fail; if it does all the same, its error goes on.
inline PyObject* namespace_item(py::handle d, py::handle name) {
    PyObject* value = PyDict_GetItemWithError(d.ptr(), name.ptr());
    if (!value && PyErr_Occurred()) throw py::error_already_set();
    return value;
}

// A class's own namespace (a dict), or no object where it has none to show.
inline py::object type_namespace(py::handle cls) {
    if (!PyType_Check(cls.ptr())) return py::object();
    PyObject* members = PyType_GetDict(reinterpret_cast<PyTypeObject*>(cls.ptr()));
    if (!members) {
        PyErr_Clear();
        return py::object();
    }
    py::object out = py::reinterpret_steal<py::object>(members);
    return PyDict_CheckExact(out.ptr()) ? out : py::object();
}

// The instance namespace of `obj` when its attribute lookup is the ordinary one and the
// namespace is a dict, else no object; its keys are not looked at (exact_str_keys does).
// The first call for an object may make the dict from the object's inline values, an
// allocation, where a collection and its callbacks may run and change any namespace, or
// give an object another one; once made, an object's namespace stays made, and asking
// again makes nothing and runs no Python code. So a check that reads several namespaces
// makes them all, then sees that each object still holds the one made for it
// (holds_namespace), before it checks any.
inline py::object instance_dict(py::handle obj) {
    if (Py_TYPE(obj.ptr())->tp_getattro != PyObject_GenericGetAttr) return py::object();
    PyObject* dict = PyObject_GenericGetDict(obj.ptr(), nullptr);
    if (!dict) {
        PyErr_Clear();
        return py::object();
    }
    py::object instance = py::reinterpret_steal<py::object>(dict);
    return PyDict_CheckExact(instance.ptr()) ? instance : py::object();
}

// Whether `obj` holds `made` as its namespace now, `made` being what instance_dict gave
// for it: asked again, which allocates nothing and runs no Python code, the namespace
// being made.
inline bool holds_namespace(py::handle obj, py::handle made) {
    return instance_dict(obj).ptr() == made.ptr();
}

// The members `names` (exact strs) of class `type` as the ordinary lookup finds them: for
// each name, the value in the first class of the method resolution order whose namespace
// holds it, or null where none does. One walk for all the names; values are borrowed, for
// identity tests made before any Python code runs. False, with nothing found, where a class
// on the way shows no namespace of exact str keys.
template <size_t N>
bool class_members(PyTypeObject* type, const std::array<py::handle, N>& names, std::array<PyObject*, N>& found) {
    found.fill(nullptr);
    // held for the walk, as the interpreter's own lookup holds it
    py::object mro = py::reinterpret_borrow<py::object>(type->tp_mro);
    if (!mro || !PyTuple_Check(mro.ptr())) return false;
    size_t missing = N;
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(mro.ptr()) && missing; ++i) {
        py::object members = type_namespace(PyTuple_GET_ITEM(mro.ptr(), i));
        if (!members || !exact_str_keys(members)) {
            found.fill(nullptr);
            return false;
        }
        for (size_t k = 0; k < N; ++k) {
            if (found[k]) continue;
            found[k] = namespace_item(members, names[k]);
            if (found[k]) --missing;
        }
    }
    return true;
}

}  // namespace pyutil
