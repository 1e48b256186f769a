// Python operations with the interpreter's own semantics, for C++ code that holds
// py::object: truth, comparisons, `in`, hasattr, arithmetic, items and slices, `%`,
// whole-number conversions, unpacking, a module's global names, and calls without an
// argument tuple. These are the only copies; module code calls them and writes none of
// its own. Every failure is thrown as py::error_already_set, the interpreter's error
// unchanged.
#pragma once

#include <pybind11/pybind11.h>

#include "pyutil/compat.hpp"
#include "pyutil/namespaces.hpp"  // the look-ups that run no code, which kept_global builds on

#include <array>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace py = pybind11;

namespace pyutil {

// ---------------------------------------------------------------------------
// Objects kept for the life of the process. They are never destroyed: releasing
// Python objects from C++ static destructors after the interpreter has finalised
// crashes, so a kept object is simply leaked at exit.
inline py::object& keep(py::object o) { return *new py::object(std::move(o)); }

// The one T of the process, a file's `Names` (the interned names and constants it uses),
// in one spelling:
//     const Names& names() { return pyutil::kept<Names>(); }
// made by `pyutil::make_kept<Names>()`, the first thing the file's define function does,
// so that they are made as the module loads and no hot path makes one on its first call.
// Read with neither a test nor a guard: a hot path reads its names several times a call.
template <typename T>
struct Kept {
    static inline const T* one = nullptr;  // never destroyed, as `keep`
};
template <typename T>
void make_kept() {
    if (!Kept<T>::one) Kept<T>::one = new T();
}
template <typename T>
const T& kept() {
    return *Kept<T>::one;
}

// An interned text, made once and kept: names and fixed texts that a function passes on
// every call are neither rebuilt nor rehashed. A file keeps its own in its `Names`
// (kept), made as the module loads, so that no hot path makes one on its first call
// (a fast path's checks then allocate nothing).
inline py::handle interned(const char* text) {
    PyObject* s = PyUnicode_InternFromString(text);
    if (!s) throw py::error_already_set();
    return s;  // deliberately never released
}

// The result of a C API call that returns a new reference, or nullptr with an error set.
inline py::object steal(PyObject* result) {
    if (!result) throw py::error_already_set();
    return py::reinterpret_steal<py::object>(result);
}

// The interned str of a text written in the code (a literal, or a field of a table of
// literals), made at each call: the cold code that spells names, dict keys and formats
// so (`dict_of("k"_a = v)`, `global("name")`, `percent("fmt", x)`)
// spends far more on what it then does with them. A hot path keeps its own `interned`.
inline py::object literal(const char* text) { return steal(PyUnicode_InternFromString(text)); }

// ---------------------------------------------------------------------------
// Raising and catching.

[[noreturn]] inline void raise(py::handle exc_type, const std::string& message) {
    PyErr_SetString(exc_type.ptr(), message.c_str());
    throw py::error_already_set();
}

// Raise with any object as the exception's argument (or an exception instance).
[[noreturn]] inline void raise_with(py::handle exc_type, py::handle value) {
    PyErr_SetObject(exc_type.ptr(), value.ptr());
    throw py::error_already_set();
}

// Inside a `catch (...)` at the edge to the interpreter: the C++ exception being handled
// becomes the pending Python error (an error already set stays as it is).
inline void restore_current_error() {
    try {
        throw;
    } catch (py::error_already_set& e) {
        e.restore();
    } catch (py::builtin_exception& e) {
        e.set_error();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "unknown error in an extension function");
    }
}

// True when the error is an instance of `Exception`: the places that "swallow any
// error" swallow only those, so KeyboardInterrupt and SystemExit pass.
inline bool is_plain_exception(const py::error_already_set& e) {
    return PyErr_GivenExceptionMatches(e.type().ptr(), PyExc_Exception) != 0;
}

// ---------------------------------------------------------------------------
// Truth, comparisons, membership, attributes.

inline bool truth(py::handle value) {
    if (value.ptr() == Py_True) return true;
    if (value.ptr() == Py_False || value.ptr() == Py_None) return false;
    int r = PyObject_IsTrue(value.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// `a <op> b` as a truth value (op: Py_LT, Py_EQ, ...).
inline bool compare(py::handle a, py::handle b, int op) {
    int r = PyObject_RichCompareBool(a.ptr(), b.ptr(), op);
    if (r < 0) throw py::error_already_set();
    return r != 0;
}
inline bool equals(py::handle a, py::handle b) { return compare(a, b, Py_EQ); }

inline bool is_instance(py::handle obj, py::handle cls) {
    int r = PyObject_IsInstance(obj.ptr(), cls.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// `item in container`
inline bool contains(py::handle container, py::handle item) {
    int r = PySequence_Contains(container.ptr(), item.ptr());
    if (r < 0) throw py::error_already_set();
    return r != 0;
}

// getattr(obj, name), or no object when the attribute is missing (AttributeError); an
// error of class `absent` means "missing" too (as has_attr takes it), other errors pass.
inline py::object get_optional_attr(py::handle obj, py::handle name, PyObject* absent = PyExc_AttributeError) {
    PyObject* found = nullptr;
    if (PyObject_GetOptionalAttr(obj.ptr(), name.ptr(), &found) < 0) {
        if (absent == PyExc_AttributeError || !PyErr_ExceptionMatches(absent)) throw py::error_already_set();
        PyErr_Clear();
    }
    return py::reinterpret_steal<py::object>(found);
}

// hasattr(): an error of class `absent` means "no" (the built-in takes only an
// AttributeError so; callers that test optional settings take any ordinary error so);
// other errors pass.
inline bool has_attr(py::handle obj, py::handle name, PyObject* absent = PyExc_AttributeError) {
    if (absent == PyExc_AttributeError) return static_cast<bool>(get_optional_attr(obj, name));
    PyObject* value = PyObject_GetAttr(obj.ptr(), name.ptr());
    if (value) {
        Py_DECREF(value);
        return true;
    }
    if (!PyErr_ExceptionMatches(absent)) throw py::error_already_set();
    PyErr_Clear();
    return false;
}
inline bool has_attr(py::handle obj, const char* name, PyObject* absent = PyExc_AttributeError) {
    return has_attr(obj, literal(name), absent);
}

// `exc.add_note(text)`. Before 3.11, which has no add_note, the note goes where 3.11 keeps
// it, the exception's `__notes__` list, so a caller finds it there on every version.
inline void add_note(py::handle exc, py::handle text) {
#if PY_VERSION_HEX >= 0x030B0000
    steal(PyObject_CallMethodOneArg(exc.ptr(), literal("add_note").ptr(), text.ptr()));
#else
    py::object name = literal("__notes__");
    py::object notes = get_optional_attr(exc, name);
    if (!notes) {
        notes = py::list();
        if (PyObject_SetAttr(exc.ptr(), name.ptr(), notes.ptr()) < 0) throw py::error_already_set();
    }
    if (!PyList_Check(notes.ptr())) raise(PyExc_TypeError, "Cannot add note: __notes__ is not a list");
    if (PyList_Append(notes.ptr(), text.ptr()) < 0) throw py::error_already_set();
#endif
}

// ---------------------------------------------------------------------------
// Arithmetic, items, slices, texts.

inline py::object add(py::handle a, py::handle b) { return steal(PyNumber_Add(a.ptr(), b.ptr())); }
inline py::object sub(py::handle a, py::handle b) { return steal(PyNumber_Subtract(a.ptr(), b.ptr())); }
inline py::object mul(py::handle a, py::handle b) { return steal(PyNumber_Multiply(a.ptr(), b.ptr())); }
inline py::object floordiv(py::handle a, py::handle b) {
    return steal(PyNumber_FloorDivide(a.ptr(), b.ptr()));
}

// obj[key], and obj[i] with an int index made for it.
inline py::object item(py::handle obj, py::handle key) { return steal(PyObject_GetItem(obj.ptr(), key.ptr())); }
inline py::object item(py::handle obj, Py_ssize_t i) {
    py::object index = steal(PyLong_FromSsize_t(i));
    return item(obj, index);
}

// slice(start, stop), either None for an open end.
inline py::object slice(py::handle start, py::handle stop) {
    return steal(PySlice_New(start.ptr(), stop.ptr(), nullptr));
}

// str(value)
inline py::str str(py::handle value) { return py::reinterpret_steal<py::str>(steal(PyObject_Str(value.ptr())).release()); }

// `fmt % args`, exactly as the interpreter formats it (a tuple is the argument list).
inline py::str percent(py::handle fmt, py::handle args) {
    return py::reinterpret_steal<py::str>(steal(PyNumber_Remainder(fmt.ptr(), args.ptr())).release());
}
inline py::str percent(const char* fmt, py::handle args) { return percent(literal(fmt), args); }

// A new tuple that takes over the given objects: (a, b, ...).
template <typename... Items>
py::tuple tuple_of(Items&&... items) {
    PyObject* t = PyTuple_New(sizeof...(Items));
    if (!t) throw py::error_already_set();
    Py_ssize_t i = 0;
    ((PyTuple_SET_ITEM(t, i++, py::object(std::forward<Items>(items)).release().ptr())), ...);
    return py::reinterpret_steal<py::tuple>(t);
}

// Storage for the objects of a list being made, from the interpreter's raw allocator: a
// size it cannot give is a std::bad_alloc, which reaches Python as MemoryError, as for a
// list of that size (also in a build with a sanitizer, whose operator new would stop the
// process instead).
template <typename T>
struct RawAllocator {
    using value_type = T;
    RawAllocator() = default;
    template <typename U>
    RawAllocator(const RawAllocator<U>&) {}
    T* allocate(size_t n) {
        void* p = n <= PY_SSIZE_T_MAX / sizeof(T) ? PyMem_RawMalloc(n * sizeof(T)) : nullptr;
        if (!p) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, size_t) { PyMem_RawFree(p); }
    template <typename U>
    bool operator==(const RawAllocator<U>&) const { return true; }
    template <typename U>
    bool operator!=(const RawAllocator<U>&) const { return false; }
};
using Objects = std::vector<py::object, RawAllocator<py::object>>;

// A new list that takes over `items`, made only once every item exists: no Python code
// (nor a collection its allocations start) can see it part-filled.
inline py::list list_from(Objects& items) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(items.size()));
    if (!list) throw py::error_already_set();
    for (size_t i = 0; i < items.size(); ++i) PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), items[i].release().ptr());
    items.clear();
    return py::reinterpret_steal<py::list>(list);
}

// Whether `method` is the function `fn` bound to `self`: what `self.name` gives where the
// class's own `fn` is found, so calling `fn` directly does what calling `method` does.
inline bool is_bound(py::handle method, py::handle self, py::handle fn) {
    return PyMethod_Check(method.ptr()) && PyMethod_GET_SELF(method.ptr()) == self.ptr() &&
           PyMethod_GET_FUNCTION(method.ptr()) == fn.ptr();
}

// d.get(key) for a dict: the value, or no object when the key is missing (the key's
// own __eq__/__hash__ errors pass).
inline py::object dict_lookup(py::handle d, py::handle key) {
    PyObject* value = PyDict_GetItemWithError(d.ptr(), key.ptr());  // borrowed
    if (!value && PyErr_Occurred()) throw py::error_already_set();
    return py::reinterpret_borrow<py::object>(value);
}

// d[key] = value for a dict being built.
inline void dict_set(py::handle d, py::handle key, py::handle value) {
    if (PyDict_SetItem(d.ptr(), key.ptr(), value.ptr()) < 0) throw py::error_already_set();
}

// A new dict of keyword items, written as in a call: `dict_of("width"_a = 1, "name"_a = x)`,
// the items in the order given. py::dict("k"_a = ...) goes through pybind11's call-argument
// collector at many times the cost of setting each key, as done here (with interned keys).
// Values are evaluated in the unspecified order of any C++ call: one that may run Python
// code goes into a local first.
namespace detail {
inline void dict_put(py::handle d, const py::arg_v& item) {
    if (!item.name) throw py::type_error("a dict item without a key");
    if (!item.value) {  // the value could not be made a Python object
#if defined(PYBIND11_DETAILED_ERROR_MESSAGES)
        throw py::cast_error_unable_to_convert_call_arg(item.name, item.type);
#else
        throw py::cast_error_unable_to_convert_call_arg(item.name);
#endif
    }
    Py_ssize_t before = PyDict_GET_SIZE(d.ptr());
    if (PyDict_SetItem(d.ptr(), literal(item.name).ptr(), item.value.ptr()) < 0) throw py::error_already_set();
    if (PyDict_GET_SIZE(d.ptr()) == before)
        throw py::type_error(std::string("Got multiple values for keyword argument '") + item.name + "'");
}
}  // namespace detail

template <typename... Items>
py::dict dict_of(const Items&... items) {
    static_assert((std::is_same_v<Items, py::arg_v> && ...), "dict_of takes \"key\"_a = value items");
    py::dict d = py::reinterpret_steal<py::dict>(steal(PyDict_New()).release());
    (detail::dict_put(d, items), ...);
    return d;
}

// d.copy() for a dict: a new dict with the same items in the same order, made in one step.
inline py::dict dict_copy(py::handle d) {
    return py::reinterpret_steal<py::dict>(steal(PyDict_Copy(d.ptr())).release());
}

// ---------------------------------------------------------------------------
// Whole numbers.

// operator.index(value): the whole number that range() and item access take.
inline py::object index(py::handle value) { return steal(PyNumber_Index(value.ptr())); }

// The same as a long long; an OverflowError beyond.
inline long long index_value(py::handle value) {
    py::object number = steal(PyNumber_Index(value.ptr()));
    long long v = PyLong_AsLongLong(number.ptr());
    if (v == -1 && PyErr_Occurred()) throw py::error_already_set();
    return v;
}

// An exact int that fits a long long, read without running Python code; false for
// anything else (no error).
inline bool exact_int(py::handle value, long long& out) {
    if (!PyLong_CheckExact(value.ptr())) return false;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(value.ptr(), &overflow);
    if (overflow) return false;  // an exact int sets no error for that
    out = v;
    return true;
}

// a + b for a whole number b, as Python adds them; an exact int `a` is added in C++
// where the sum fits.
inline py::object add(py::handle a, long long b) {
    long long whole, sum;
    if (exact_int(a, whole) && !__builtin_add_overflow(whole, b, &sum)) return steal(PyLong_FromLongLong(sum));
    return add(a, steal(PyLong_FromLongLong(b)));
}

// A whole number that fits a long long: ints, and whatever the interpreter takes as one
// through `__index__` (numpy integers, bools). Floats and other numbers give false, as
// does an `__index__` that fails with an ordinary error (whoever reads the value next
// reports it); other errors pass.
inline bool whole_number(py::handle value, long long& out) {
    if (PyLong_CheckExact(value.ptr())) return exact_int(value, out);
    if (PyFloat_Check(value.ptr()) || !PyIndex_Check(value.ptr())) return false;
    PyObject* index = PyNumber_Index(value.ptr());
    if (!index) {
        if (!PyErr_ExceptionMatches(PyExc_Exception)) throw py::error_already_set();
        PyErr_Clear();
        return false;
    }
    return exact_int(py::reinterpret_steal<py::object>(index), out);
}

// ---------------------------------------------------------------------------
// `a, b, ... = value` (`count` names) with the interpreter's own errors and messages.
namespace detail {
inline void unpack_into(py::handle value, py::object* items, size_t count) {
    if (PyTuple_CheckExact(value.ptr()) && static_cast<size_t>(PyTuple_GET_SIZE(value.ptr())) == count) {
        for (size_t i = 0; i < count; ++i)
            items[i] = py::reinterpret_borrow<py::object>(PyTuple_GET_ITEM(value.ptr(), i));
        return;
    }
    PyObject* it = PyObject_GetIter(value.ptr());
    if (!it) {
        // only a value that is not iterable at all; an __iter__ that fails keeps its error
        PyTypeObject* type = Py_TYPE(value.ptr());
        if (PyErr_ExceptionMatches(PyExc_TypeError) && type->tp_iter == nullptr &&
            !PySequence_Check(value.ptr())) {
            PyErr_Clear();
            PyErr_Format(PyExc_TypeError, "cannot unpack non-iterable %.200s object", type->tp_name);
        }
        throw py::error_already_set();
    }
    py::object iter = py::reinterpret_steal<py::object>(it);
    for (size_t i = 0; i < count; ++i) {
        PyObject* next = PyIter_Next(iter.ptr());
        if (!next) {
            if (PyErr_Occurred()) throw py::error_already_set();
            PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected %zu, got %zu)", count, i);
            throw py::error_already_set();
        }
        items[i] = py::reinterpret_steal<py::object>(next);
    }
    PyObject* extra = PyIter_Next(iter.ptr());
    if (extra) {
        Py_DECREF(extra);
        PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zu)", count);
        throw py::error_already_set();
    }
    if (PyErr_Occurred()) throw py::error_already_set();
}
}  // namespace detail

inline std::vector<py::object> unpack(py::handle value, size_t count) {
    std::vector<py::object> items(count);
    detail::unpack_into(value, items.data(), count);
    return items;
}

// The same for a count fixed in the code, without a list on the heap (for calls made per
// item): `auto [key, value] = pyutil::unpack<2>(item);`
template <size_t N>
std::array<py::object, N> unpack(py::handle value) {
    std::array<py::object, N> items;
    detail::unpack_into(value, items.data(), N);
    return items;
}

// ---------------------------------------------------------------------------
// A name as a module's own code reads it at call time: the module's namespace, then the
// built-ins; NameError when neither has it. So a value bound in the module later (a
// caller's replacement) is the one used. `module_dict` is the module's __dict__.
//
// global_ref gives the object borrowed: it stays valid only while nothing can rebind
// the name, so it serves an identity test or a use before any other Python code runs.
inline py::handle global_ref(py::handle module_dict, py::handle name) {
    PyObject* found = PyDict_GetItemWithError(module_dict.ptr(), name.ptr());
    if (!found && !PyErr_Occurred()) {
        static py::object& builtins = keep(py::module_::import("builtins").attr("__dict__"));
        found = PyDict_GetItemWithError(builtins.ptr(), name.ptr());
        if (!found && !PyErr_Occurred()) PyErr_Format(PyExc_NameError, "name '%U' is not defined", name.ptr());
    }
    if (!found) throw py::error_already_set();
    return found;
}
inline py::object global(py::handle module_dict, py::handle name) {
    return py::reinterpret_borrow<py::object>(global_ref(module_dict, name));
}

// `global(name)` of the module whose namespace is `module_dict`, for a name read again
// and again (once per field of a row, say): the value found last is used again while the
// namespace is unchanged, as the interpreter's own cache of global names does, and while
// its keys are exact strs (a look-up there runs no code that the kept value would skip).
// Otherwise, and for a name the module itself does not bind, it is looked up anew.
// `kept` and `stamp` are the caller's, kept between reads.
inline py::object kept_global(py::handle module_dict, py::handle name, py::object& kept, uint64_t& stamp) {
    uint64_t now = namespace_stamp(module_dict);
    if (kept && now != 0 && now == stamp) return kept;
    kept = py::object();
    py::object value = global(module_dict, name);
    if (now != 0 && exact_str_keys(module_dict) && namespace_item(module_dict, name) == value.ptr()) {
        kept = value;
        stamp = now;
    }
    return value;
}

// ---------------------------------------------------------------------------
// Python's `with cm as x: body(x)`: __exit__ runs on the way out, on success and on
// error; an error goes on unless __exit__ says it handled it.
template <typename Body>
void with_context(py::handle cm, Body&& body) {
    py::handle type = reinterpret_cast<PyObject*>(Py_TYPE(cm.ptr()));
    py::object enter = type.attr("__enter__");
    py::object exit = type.attr("__exit__");
    py::object entered = enter(cm);
    try {
        try {
            body(entered);
        } catch (py::builtin_exception& b) {  // pybind11's own errors become Python ones
            b.set_error();
            throw py::error_already_set();
        }
    } catch (py::error_already_set& e) {
        py::object tb = e.trace() ? py::reinterpret_borrow<py::object>(e.trace()) : py::none();
        if (!truth(exit(cm, e.type(), e.value(), tb))) throw;
        return;
    }
    exit(cm, py::none(), py::none(), py::none());
}

// ---------------------------------------------------------------------------
// Calls through the interpreter's own calling convention, without an argument tuple:
// `call(f, a, b)` is f(a, b) and `call_method(x, name, a)` is x.name(a).
template <typename... Args>
py::object call(py::handle fn, const Args&... args) {
    PyObject* argv[] = {nullptr, py::handle(args).ptr()...};
    return steal(PyObject_Vectorcall(fn.ptr(), argv + 1, sizeof...(Args) | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

template <typename... Args>
py::object call_method(py::handle self, py::handle name, const Args&... args) {
    PyObject* argv[] = {self.ptr(), py::handle(args).ptr()...};
    return steal(PyObject_VectorcallMethod(name.ptr(), argv, (sizeof...(Args) + 1) | PY_VECTORCALL_ARGUMENTS_OFFSET,
                                           nullptr));
}

}  // namespace pyutil
