// ckulonglist, ckbytelist and ckattrlist: the std::vector wrappers that carry
// every variable-length list across the script boundary.
//
// The wrappers are SWIG's own. What follows closes the places where SWIG's
// code would read or write outside a container: empty-container accessors,
// foreign or stale iterator positions, iterators that do not know their
// container's ends, slice bounds SWIG reads without checking, and counts
// that cannot be allocated.

// Comparing iterators of different kinds throws; SWIG catches that for
// distance and equal but not for the operators built on them.
%catches(std::invalid_argument) swig::SwigPyIterator::operator == (const SwigPyIterator &x) const;
%catches(std::invalid_argument) swig::SwigPyIterator::operator != (const SwigPyIterator &x) const;
%catches(std::invalid_argument) swig::SwigPyIterator::operator - (const SwigPyIterator &x) const;
// And the error reaches the script: as operators SWIG would turn every
// failure into NotImplemented, so that iterators of different kinds would
// merely compare unequal.
%feature("python:maybecall", "0") swig::SwigPyIterator::operator ==;
%feature("python:maybecall", "0") swig::SwigPyIterator::operator !=;
%feature("python:maybecall", "0") swig::SwigPyIterator::operator -;

// Comparing iterators of different kinds raises RuntimeError carrying the
// std::invalid_argument. SWIG would hand out a new owned copy of it whose
// type has no destructor, leaking it and printing a leak warning on every
// raise; one copy per message is kept for the process and lent instead.
%fragment("tarnwick_kept_invalid_argument", "header") %{
#include <map>
#include <stdexcept>
#include <string>
namespace tarnwick_binding {
inline std::invalid_argument *kept_invalid_argument(const std::invalid_argument &e) {
  static std::map<std::string, std::invalid_argument *> *kept = new std::map<std::string, std::invalid_argument *>();
  std::invalid_argument *&copy = (*kept)[e.what()];
  if (!copy) copy = new std::invalid_argument(e);
  return copy;
}
}  // namespace tarnwick_binding
%}
%typemap(throws, noblock=1, fragment="tarnwick_kept_invalid_argument") std::invalid_argument {
  SWIG_Python_Raise(SWIG_NewPointerObj(tarnwick_binding::kept_invalid_argument($1), $descriptor(std::invalid_argument *), 0),
                    "std::invalid_argument", $descriptor(std::invalid_argument *));
  SWIG_fail;
}

// Stepping an iterator in place (incr, decr, advance, += and -=) returns the
// very script object it was given, which owns the iterator. SWIG would hand
// out a second object for the same iterator that owns nothing, and moves
// ownership to it for += and -=: whichever went first left the other
// addressing a released iterator.
%feature("del", "0") swig::SwigPyIterator::operator +=;
%feature("del", "0") swig::SwigPyIterator::operator -=;
%feature("new", "0") swig::SwigPyIterator::operator +=;
%feature("new", "0") swig::SwigPyIterator::operator -=;
%typemap(out, noblock=1) swig::SwigPyIterator *incr, swig::SwigPyIterator *decr, swig::SwigPyIterator *advance,
                         swig::SwigPyIterator &operator +=, swig::SwigPyIterator &operator -= {
  if (static_cast<const void *>($1) == static_cast<const void *>(arg1)) {
    $result = $self;
    Py_INCREF($result);
  } else {
    $result = SWIG_NewPointerObj(SWIG_as_voidptr($1), $descriptor(swig::SwigPyIterator *), $owner);
  }
}

// Moving an iterator by the most negative count would negate it (undefined
// behaviour); one more is just as far out of every container.
%typemap(check) ptrdiff_t n %{
  if ($1 == (std::numeric_limits< ptrdiff_t >::min)()) $1 += 1;
%}

%include "std_vector.i"

%{
#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

namespace tarnwick_binding {

// The address an iterator stands for, without dereferencing it (it may be an
// end position, or belong to a container that no longer exists).
template <class Iter>
const void *position_address(const Iter &it) {
#if __cplusplus >= 202002L || (defined(_MSVC_LANG) && _MSVC_LANG >= 202002L)
  return std::to_address(it);
#else
  return it.operator->();
#endif
}

// Whether it is a position of seq: an element, or the end when end_ok.
// Addresses are compared with std::less, which orders any two pointers.
template <class Seq, class Iter>
bool is_position_of(const Seq &seq, const Iter &it, bool end_ok) {
  typedef typename Seq::value_type T;
  const T *p = static_cast<const T *>(position_address(it));
  const T *first = seq.data();
  const T *last = first + seq.size();
  std::less<const T *> before;
  if (before(p, first) || before(last, p)) return false;
  return end_ok || p != last;
}

// Elements a count may ask for before it is refused as beyond memory: a
// vector of them, plus whatever each element allocates on construction,
// must fit into the machine's physical memory (tarnwick::physical_memory).
template <class T>
struct element_footprint {
  static constexpr std::size_t value = sizeof(T);
};

inline bool count_fits(std::size_t n, std::size_t footprint) {
  return n <= tarnwick::physical_memory() / footprint;
}

// Slice bounds and step as the interpreter's slice-index rules read them:
// ints or None, each within the platform's ptrdiff_t. SWIG reads them with
// PySlice_GetIndices, which leaves its outputs unset for other objects and
// ignores overflow, so they are checked here first.
inline bool slice_part_ok(PyObject *part, Py_ssize_t *value) {
  *value = 0;
  if (part == Py_None) return true;
  if (!PyLong_Check(part)) {
    PyErr_SetString(PyExc_TypeError, "slice indices must be integers or None");
    return false;
  }
  *value = PyLong_AsSsize_t(part);
  if (*value == -1 && PyErr_Occurred()) {
    PyErr_SetString(PyExc_OverflowError, "slice index out of range");
    return false;
  }
  return true;
}

// Checks a slice for a container of size elements. SWIG's slice code sums
// the step with the bounds and negates it, which overflows for steps near
// the ptrdiff_t limits; a step longer than the container selects at most
// one element, as does a step of the container's length, so such a step is
// replaced by that length. Returns the slice to use (a new reference in
// *replacement when replaced) or false with an exception set.
inline bool check_slice(PyObject *slice, std::size_t size, bool reading, PyObject **replacement) {
  Py_ssize_t start, stop, step;
  PySliceObject *s = reinterpret_cast<PySliceObject *>(slice);
  PyObject *start_obj = s->start, *stop_obj = s->stop, *step_obj = s->step;
  *replacement = 0;
  bool ok = slice_part_ok(start_obj, &start) && slice_part_ok(stop_obj, &stop) &&
            slice_part_ok(step_obj, &step);
  if (!ok) return false;
  if (step_obj == Py_None) step = 1;
  const Py_ssize_t longest = size > 0 ? static_cast<Py_ssize_t>(size) : 1;
  const Py_ssize_t length = static_cast<Py_ssize_t>(size);
  if (reading && step > 0 && start_obj != Py_None && start >= length) {
    // SWIG's slice read takes a start at or past the end as 0; nothing is
    // selected there.
    PyObject *zero = PyLong_FromLong(0);
    *replacement = zero ? PySlice_New(zero, zero, NULL) : 0;
    Py_XDECREF(zero);
    return *replacement != 0;
  }
  if (step > longest || step < -longest) {
    PyObject *bound = PyLong_FromSsize_t(step > 0 ? longest : -longest);
    *replacement = bound ? PySlice_New(start_obj, stop_obj, bound) : 0;
    Py_XDECREF(bound);
    return *replacement != 0;
  }
  return true;
}

}  // namespace tarnwick_binding
%}

class CK_ATTRIBUTE_SMART;

// SWIG converts a sequence's items to numbers without checking that fetching
// the item worked: an item access that raises (a multi-dimensional
// memoryview, a __getitem__ that fails) would pass a null object on. Such an
// item is refused like any other that does not convert.
%define %tarnwick_item_guard(Type)
%fragment("tarnwick_item_guard_" #Type, "header", fragment=SWIG_Traits_frag(Type)) {
namespace swig {
template <>
struct traits_as<Type, value_category> {
  static Type as(PyObject *obj) {
    Type v;
    int res = obj ? asval(obj, &v) : SWIG_ERROR;
    if (!SWIG_IsOK(res)) {
      if (!PyErr_Occurred()) ::SWIG_Error(SWIG_TypeError, swig::type_name<Type>());
      throw std::invalid_argument("bad type");
    }
    return v;
  }
};
}
}
%fragment("tarnwick_item_guard_" #Type);
%enddef

%tarnwick_item_guard(unsigned char)
%tarnwick_item_guard(unsigned long)

%{
namespace tarnwick_binding {
// A new attribute reserves its value's room on construction.
template <>
struct element_footprint<CK_ATTRIBUTE_SMART> {
  static constexpr std::size_t value = sizeof(CK_ATTRIBUTE_SMART) + tarnwick::kAttributeReservedBytes;
};
}  // namespace tarnwick_binding
%}

// SWIG's bounded iterator copies itself (copy, + and -) as a forward-only
// one that cannot step back; this one keeps both directions.
%fragment("tarnwick_bounded_iterator", "header", fragment="SwigPyIterator_T,tarnwick_views") {
namespace tarnwick_binding {
// An iterator that knows its container's ends and holds the container's
// script object, so that the container lives as long as the iterator (or
// until it is destroyed through its destructor entry, after which reading
// or stepping stops the iteration). Its
// positions stand for the storage the container had when it was made: once
// that storage moved or the container changed its size they would point at
// released memory, and reading or stepping then stops the iteration instead.
template <class Iter, class Seq>
class BoundedIterator : public swig::SwigPyIteratorClosed_T<Iter> {
  typedef swig::SwigPyIteratorClosed_T<Iter> base;

 public:
  BoundedIterator(const Iter &current, const Iter &first, const Iter &last, PyObject *owner, const Seq *seq)
      : base(current, first, last, owner), seq_(seq), data_(seq->data()), size_(seq->size()),
        container_(reinterpret_cast<PyObject *>(swig_object_at(owner, seq))) {
    Py_XINCREF(container_);
  }
  BoundedIterator(const BoundedIterator &other)
      : base(other), seq_(other.seq_), data_(other.data_), size_(other.size_), container_(other.container_) {
    Py_XINCREF(container_);
  }
  ~BoundedIterator() { Py_XDECREF(container_); }
  swig::SwigPyIterator *copy() const { return new BoundedIterator(*this); }
  PyObject *value() const {
    check();
    return base::value();
  }
  swig::SwigPyIterator *incr(size_t n = 1) {
    check();
    return base::incr(n);
  }
  swig::SwigPyIterator *decr(size_t n = 1) {
    check();
    return base::decr(n);
  }

 private:
  // The container's own script object: its address is cleared when the
  // container is destroyed through its destructor entry.
  void check() const {
    if (!container_ || reinterpret_cast<SwigPyObject *>(container_)->ptr != seq_) throw swig::stop_iteration();
    if (seq_->data() != data_ || seq_->size() != size_) throw swig::stop_iteration();
  }
  const Seq *seq_;
  const typename Seq::value_type *data_;
  typename Seq::size_type size_;
  PyObject *container_;
};

template <class Iter, class Seq>
swig::SwigPyIterator *bounded_iterator(const Iter &current, const Iter &first, const Iter &last, PyObject *owner,
                                       const Seq *seq) {
  return new BoundedIterator<Iter, Seq>(current, first, last, owner, seq);
}
}  // namespace tarnwick_binding
}

// The safety rules of one container class; they must precede its %template.
%define %tarnwick_container_rules(Seq...)

// Every count (constructor, resize, reserve, assign, insert).
%typemap(check) Seq::size_type %{
  if (!tarnwick_binding::count_fits($1, tarnwick_binding::element_footprint< Seq::value_type >::value)) {
    SWIG_exception_fail(SWIG_MemoryError, "out of memory");
  }
%}

// Slice objects: the stock conversion, and the bounds checked once the
// container is known to be there.
%typemap(in) SWIGPY_SLICEOBJECT *slice (PyObject *checked_slice = 0) {
  if (!PySlice_Check($input)) {
    %argument_fail(SWIG_TypeError, "$type", $symname, $argnum);
  }
  $1 = (SWIGPY_SLICEOBJECT *) $input;
}
%typemap(check) SWIGPY_SLICEOBJECT *slice {
  if (!tarnwick_binding::check_slice((PyObject *)$1, arg1->size(), tarnwick_binding::ends_with("$symname", "___getitem__"),
                                     &checked_slice$argnum)) SWIG_fail;
  if (checked_slice$argnum) $1 = (SWIGPY_SLICEOBJECT *) checked_slice$argnum;
}
%typemap(freearg) SWIGPY_SLICEOBJECT *slice %{
  Py_XDECREF(checked_slice$argnum);
%}

// The stock index checks negate a negative index, which overflows for the
// most negative one; one more is just as far out of range.
%typemap(check) Seq::difference_type i, Seq::difference_type j %{
  if ($1 == std::numeric_limits< Seq::difference_type >::min()) $1 += 1;
%}

// __getslice__ likewise reads a start at or past the end as 0.
%typemap(check) (Seq::difference_type i, Seq::difference_type j) %{
  if ($1 == std::numeric_limits< Seq::difference_type >::min()) $1 += 1;
  if ($2 == std::numeric_limits< Seq::difference_type >::min()) $2 += 1;
  if (tarnwick_binding::ends_with("$symname", "___getslice__") && $1 >= 0 &&
      static_cast<std::size_t>($1) >= arg1->size()) {
    $1 = 0;
    $2 = 0;
  }
%}

// A container assigned to a slice of itself is copied first: inserting a
// range of a vector into that vector scrambles it.
%typemap(check) Seq const &v (Seq self_copy) %{
  if ($1 == arg1) {
    self_copy = *$1;
    $1 = &self_copy;
  }
%}

// Positions given to erase and insert must lie in this container: erase
// takes an element (or a range within it), insert also the end.
%typemap(check) Seq::iterator pos %{
  if (!tarnwick_binding::is_position_of(*arg1, $1, tarnwick_binding::ends_with("$symname", "_insert"))) {
    SWIG_exception_fail(SWIG_IndexError, "iterator out of range");
  }
%}
%typemap(check) (Seq::iterator first, Seq::iterator last) %{
  if (!tarnwick_binding::is_position_of(*arg1, $1, true) ||
      !tarnwick_binding::is_position_of(*arg1, $2, true) ||
      std::less<const void *>()(tarnwick_binding::position_address($2), tarnwick_binding::position_address($1))) {
    SWIG_exception_fail(SWIG_IndexError, "iterator out of range");
  }
%}

// Iterators handed out by begin, end, rbegin, rend, insert, erase and
// iterator know the container's ends, so that reading or stepping stops
// there, and keep the container alive.
%feature("action", fragment="tarnwick_bounded_iterator") Seq::iterator %{
  result = tarnwick_binding::bounded_iterator(arg1->begin(), arg1->begin(), arg1->end(), *arg2, arg1);
%}
%typemap(out, noblock=1, fragment="tarnwick_bounded_iterator") Seq::iterator begin, Seq::iterator end,
                         Seq::iterator insert, Seq::iterator erase {
  $result = SWIG_NewPointerObj(tarnwick_binding::bounded_iterator(static_cast< const $type & >($1), arg1->begin(), arg1->end(), $self, arg1),
                               swig::SwigPyIterator::descriptor(), SWIG_POINTER_OWN);
}
%typemap(out, noblock=1, fragment="tarnwick_bounded_iterator") Seq::reverse_iterator rbegin, Seq::reverse_iterator rend {
  $result = SWIG_NewPointerObj(tarnwick_binding::bounded_iterator(static_cast< const $type & >($1), arg1->rbegin(), arg1->rend(), $self, arg1),
                               swig::SwigPyIterator::descriptor(), SWIG_POINTER_OWN);
}

// front, back and pop_back of an empty container would read or remove
// outside it.
%exception Seq::front %tarnwick_guarded_action(if (arg1->empty()) SWIG_exception_fail(SWIG_IndexError, "front of empty container");)
%exception Seq::back %tarnwick_guarded_action(if (arg1->empty()) SWIG_exception_fail(SWIG_IndexError, "back of empty container");)
%exception Seq::pop_back %tarnwick_guarded_action(if (arg1->empty()) SWIG_exception_fail(SWIG_IndexError, "pop from empty container");)
%enddef

%tarnwick_container_rules(std::vector< unsigned long >)
%tarnwick_container_rules(std::vector< unsigned char >)
%tarnwick_container_rules(std::vector< CK_ATTRIBUTE_SMART >)

// A view of a ckattrlist element keeps its list alive through the attribute
// "__swig_container", which only a script object of the registered class can
// carry, and through its own script object, which checks on every use that
// the element is still at its address. Without a registered class the
// element comes back as an owned copy instead.
%typemap(out, noblock=1, fragment="tarnwick_views") std::vector< CK_ATTRIBUTE_SMART >::value_type & {
  if ($descriptor(CK_ATTRIBUTE_SMART *)->clientdata) {
    $result = SWIG_NewPointerObj(SWIG_as_voidptr($1), $descriptor(CK_ATTRIBUTE_SMART *), 0);
    tarnwick_binding::make_view($result, $self, arg1, tarnwick_binding::element_view_gone< CK_ATTRIBUTE_SMART >);
  } else {
    $result = SWIG_NewPointerObj(new CK_ATTRIBUTE_SMART(*$1), $descriptor(CK_ATTRIBUTE_SMART *), SWIG_POINTER_OWN);
  }
}

%include "typemaps_bytes.i"

// A byte list that a script grows moves into larger storage, as std::vector
// would move it, but its old storage is wiped before it is released: the
// list may be collecting a key or PIN byte by byte. Each growing method
// first makes the room std::vector would make for it (the same capacity);
// what it cannot make here (no memory), the method itself then reports as
// before.
%fragment("tarnwick_wiped_growth", "header", fragment="tarnwick_common_helpers,StdVectorTraits") %{
namespace tarnwick_binding {
// Room for exactly capacity elements, when that is more than there is.
inline void reserve_wiped(std::vector<unsigned char> &v, std::size_t capacity) noexcept {
  if (capacity <= v.capacity() || capacity > v.max_size()) return;
  try {
    std::vector<unsigned char> moved;
    moved.reserve(capacity);
    moved.assign(v.begin(), v.end());
    tarnwick::wipe_storage(v);
    v.swap(moved);
  } catch (...) {
  }
}

// Room for added more elements, grown as std::vector grows: to twice the
// size, or to what is needed when that is more.
inline void grow_wiped(std::vector<unsigned char> *v, std::size_t added) noexcept {
  if (!v || v->capacity() - v->size() >= added || v->max_size() - v->size() < added) return;
  const std::size_t grown = v->size() + (v->size() > added ? v->size() : added);
  reserve_wiped(*v, grown < v->size() || grown > v->max_size() ? v->max_size() : grown);
}

// How many elements an insert adds: one value, or a count of them.
inline std::size_t inserted(const unsigned char *) { return 1; }
inline std::size_t inserted(std::size_t count) { return count; }
}  // namespace tarnwick_binding

// Slice assignment reserves what it needs before it inserts.
namespace swig {
template <>
struct traits_reserve<std::vector<unsigned char> > {
  static void reserve(std::vector<unsigned char> &seq, std::vector<unsigned char>::size_type n) {
    tarnwick_binding::reserve_wiped(seq, n);
  }
};
}  // namespace swig
%}
%fragment("tarnwick_wiped_growth");

%define %tarnwick_grows_wiped(METHOD, GROWTH)
%exception std::vector< unsigned char >::METHOD %tarnwick_guarded_action(GROWTH;)
%enddef
%tarnwick_grows_wiped(append, tarnwick_binding::grow_wiped(arg1, 1))
%tarnwick_grows_wiped(push_back, tarnwick_binding::grow_wiped(arg1, 1))
%tarnwick_grows_wiped(resize, tarnwick_binding::grow_wiped(arg1, arg2 > arg1->size() ? arg2 - arg1->size() : 0))
%tarnwick_grows_wiped(reserve, tarnwick_binding::reserve_wiped(*arg1, arg2))
%tarnwick_grows_wiped(assign, tarnwick_binding::reserve_wiped(*arg1, arg2))
// insert's position (checked to lie in the list) follows the elements.
%tarnwick_grows_wiped(insert, const std::ptrdiff_t at = arg2 - arg1->begin();
                      tarnwick_binding::grow_wiped(arg1, tarnwick_binding::inserted(arg3));
                      arg2 = arg1->begin() + at)

// A byte list may have held a PIN, a key or plaintext: its whole storage is
// wiped before it is released.
%feature("action") std::vector< unsigned char >::~vector %{
  if (arg1) tarnwick::wipe_storage(*arg1);
  delete arg1;
%}

%template(ckulonglist) std::vector<unsigned long>;
%template(ckbytelist) std::vector<unsigned char>;
%template(ckattrlist) std::vector<CK_ATTRIBUTE_SMART>;

%tarnwick_bytes_after_template()

// Bulk conversions out of the lists live in the companion module, so that
// this one keeps exactly its own functions; the proxies reach them here.
%extend std::vector<unsigned char> {
%pythoncode %{
    def __bytes__(self):
        return _TarnwickExt.ckbytelist_bytes(self)
%}
}
%extend std::vector<unsigned long> {
%pythoncode %{
    def tolist(self):
        """The handles as a list of ints, in one call."""
        return _TarnwickExt.ckulonglist_list(self)
%}
}
%pythoncode %{
if __package__ or "." in __name__:
    from . import _TarnwickExt
else:
    import _TarnwickExt
%}

// Scripts may look the byte-list type up by its unqualified name as well.
using namespace std;
%types(vector< unsigned char > *);
