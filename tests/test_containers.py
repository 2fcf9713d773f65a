"""ckbytelist, ckulonglist, ckattrlist and their iterators."""
import array
import ctypes
import gc

import pytest

import Tarnwick
from isolated import run_isolated

ULONG_MAX = 2 ** (8 * ctypes.sizeof(ctypes.c_ulong)) - 1
PTRDIFF_MAX = 2 ** (8 * ctypes.sizeof(ctypes.c_ssize_t) - 1) - 1
HUGE = 2**62  # far beyond any machine's memory, within size_t

KINDS = {
    "ckbytelist": ("std::vector< unsigned char >", 255),
    "ckulonglist": ("std::vector< unsigned long >", ULONG_MAX),
}


def attr(type_=0x11, value=b"v"):
    a = Tarnwick.CK_ATTRIBUTE_SMART()
    a.SetBin(type_, value)
    return a


def element(kind):
    return attr() if kind == "ckattrlist" else 1


def new(kind, *args):
    return getattr(Tarnwick, kind)(*args)


def outcome(fn, *args):
    """The result of a call, or its exception's type and text."""
    try:
        return ("ok", fn(*args))
    except Exception as e:  # noqa: BLE001 - compared whole
        return (type(e), str(e))


# --- elements ---------------------------------------------------------------

@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("which,exc", [("top", None), ("over", OverflowError), ("neg", OverflowError),
                                       ("str", TypeError), ("float", TypeError), ("none", TypeError)])
def test_append_element_rules(tw, kind, which, exc):
    type_text, top = KINDS[kind]
    value = {"top": top, "over": top + 1, "neg": -1, "str": "a", "float": 1.0, "none": None}[which]
    lst = new(kind, [7])
    if exc is None:
        getattr(tw, kind + "_append")(lst, value)
        assert list(lst) == [7, top]
        return
    with pytest.raises(exc) as e:
        getattr(tw, kind + "_append")(lst, value)
    assert str(e.value) == f"in method '{kind}_append', argument 2 of type '{type_text}::value_type'"
    assert list(lst) == [7]


def test_bools_count_as_ints(tw):
    assert list(Tarnwick.ckbytelist([True, False])) == [1, 0]


@pytest.mark.parametrize("value,exc,text", [
    (None, ValueError, "invalid null reference in method 'ckattrlist_append', argument 2 of type "
                       "'std::vector< CK_ATTRIBUTE_SMART >::value_type const &'"),
    (5, TypeError, "in method 'ckattrlist_append', argument 2 of type "
                   "'std::vector< CK_ATTRIBUTE_SMART >::value_type const &'"),
])
def test_attrlist_append_refuses(tw, value, exc, text):
    lst = Tarnwick.ckattrlist()
    with pytest.raises(exc) as e:
        tw.ckattrlist_append(lst, value)
    assert str(e.value) == text
    assert len(lst) == 0


# --- constructor --------------------------------------------------------------

@pytest.mark.parametrize("args,expected", [
    ((b"\x00\xff",), [0, 255]), ((3,), [0, 0, 0]), ((3, 7), [7, 7, 7]), (("",), []),
    ((range(3),), [0, 1, 2]), ((bytearray(b"ab"),), [97, 98]), (((1, 2),), [1, 2]),
])
def test_bytelist_constructor(tw, args, expected):
    assert list(Tarnwick.ckbytelist(*args)) == expected


@pytest.mark.parametrize("arg", ["ab", {1, 2}, iter([1, 2]), (x for x in [1]), [1, 256], Tarnwick.ckulonglist([1])])
def test_bytelist_constructor_overload_mismatch(tw, arg):
    with pytest.raises(TypeError) as e:
        tw.new_ckbytelist(arg)
    assert str(e.value).startswith("Wrong number or type of arguments for overloaded function 'new_ckbytelist'.\n")


def test_bytelist_constructor_none(tw):
    with pytest.raises(ValueError) as e:
        tw.new_ckbytelist(None)
    assert str(e.value) == ("invalid null reference in method 'new_ckbytelist', argument 1 of type "
                            "'std::vector< unsigned char > const &'")


# --- lists as arguments of other functions -------------------------------------

FRESH = object()


def encrypt(tw, data, out=FRESH):
    lib = Tarnwick.CPKCS11Lib()
    return tw.CPKCS11Lib_C_Encrypt(lib, Tarnwick.CK_SESSION_HANDLE(), data,
                                   Tarnwick.ckbytelist() if out is FRESH else out)


@pytest.mark.parametrize("data", [b"\x01\x02", [1, 2], (1, 2), bytearray(b"\x01\x02"), range(1, 3),
                                  Tarnwick.ckbytelist([1, 2]), memoryview(b"\x01\x02"), "", []])
def test_by_value_and_const_ref_accept_sequences(tw, data):
    # Unbound, so the call stops at the prologue once its arguments converted.
    assert encrypt(tw, data) == 400
    a = Tarnwick.CK_ATTRIBUTE_SMART()
    tw.CK_ATTRIBUTE_SMART_SetBin(a, 0x11, data)
    assert a.GetBin() == tuple(data)


@pytest.mark.parametrize("data", ["ab", {1, 2}, iter([1]), [1, 2, 256], [1, "a"], Tarnwick.ckulonglist([1]), 5, None])
def test_by_value_refuses(tw, data):
    with pytest.raises(TypeError) as e:
        encrypt(tw, data)
    assert str(e.value) == "in method 'CPKCS11Lib_C_Encrypt', argument 3 of type 'std::vector< unsigned char >'"


@pytest.mark.parametrize("data,exc,prefix", [
    ("ab", TypeError, ""), ([0, -1], TypeError, ""), (None, ValueError, "invalid null reference "),
])
def test_const_ref_refuses(tw, data, exc, prefix):
    a = attr(0x11, b"keep")
    with pytest.raises(exc) as e:
        tw.CK_ATTRIBUTE_SMART_SetBin(a, 0x3, data)
    assert str(e.value) == (prefix + "in method 'CK_ATTRIBUTE_SMART_SetBin', argument 3 of type "
                            "'std::vector< unsigned char > const &'")
    assert (a.GetType(), a.GetBin()) == (0x11, tuple(b"keep"))


@pytest.mark.parametrize("out,exc,prefix", [([], TypeError, ""), (b"", TypeError, ""),
                                            (None, ValueError, "invalid null reference ")])
def test_by_reference_takes_only_the_container(tw, out, exc, prefix):
    with pytest.raises(exc) as e:
        encrypt(tw, [1], out)
    assert str(e.value) == (prefix + "in method 'CPKCS11Lib_C_Encrypt', argument 4 of type "
                            "'std::vector< unsigned char > &'")


def test_by_reference_list_left_untouched(tw):
    out = [1, 2]
    with pytest.raises(TypeError):
        encrypt(tw, [1], out)
    assert out == [1, 2]


class ItemsDiffer(bytes):
    def __getitem__(self, i):
        return 300


def released():
    m = memoryview(b"ab")
    m.release()
    return m


# Every object the fast path might see, with the plain sequence of ints it
# stands for (or None where no such sequence exists).
BUFFERS = [
    (b"", []), (b"\x00\x7f\x80\xff", [0, 127, 128, 255]), (bytes(range(256)) * 5, list(range(256)) * 5),
    (bytearray(b"\x00\xff"), [0, 255]), (memoryview(b"\x01\x02\x03"), [1, 2, 3]),
    (memoryview(b"\x01\x02\x03\x04")[::2], [1, 3]), (memoryview(bytearray(b"xyz"))[1:], [121, 122]),
    (memoryview(array.array("B", [5, 6])), [5, 6]), (memoryview(array.array("b", [5, -6])), [5, -6]),
    (memoryview(array.array("b", [5, 6])), [5, 6]), (memoryview(array.array("H", [1, 300])), [1, 300]),
    (memoryview(b"ab").cast("c"), [b"a", b"b"]), (memoryview(b"abcd").cast("B", (2, 2)), None),
    (ItemsDiffer(b"ab"), [300, 300]), (released(), None),
]


@pytest.mark.parametrize("buf,ints", BUFFERS)
def test_buffer_conversion_matches_sequence_conversion(tw, buf, ints):
    # Whatever path a buffer takes, the result and the failure are those of
    # the equivalent sequence of ints.
    def set_bin(value):
        a = attr(0x11, b"old")
        res = outcome(tw.CK_ATTRIBUTE_SMART_SetBin, a, 0x3, value)
        return res, a.GetType(), a.GetBin()

    got = (outcome(encrypt, tw, buf), set_bin(buf), outcome(lambda v: list(tw.new_ckbytelist(v)), buf))
    if ints is None:  # no sequence behind it: the conversion refuses it
        assert got[0][0] is TypeError and got[1][0][0] is TypeError and got[2][0] is TypeError
    else:
        assert got == (outcome(encrypt, tw, ints), set_bin(ints), outcome(lambda v: list(tw.new_ckbytelist(v)), ints))


def test_slice_assignment_from_buffer(tw):
    lst = Tarnwick.ckbytelist([1, 2, 3])
    lst[1:2] = memoryview(b"\x08\x09")
    assert list(lst) == [1, 8, 9, 3]


# --- indexing and slicing ---------------------------------------------------

@pytest.mark.parametrize("kind", [*KINDS])
@pytest.mark.parametrize("index", [5, -6, PTRDIFF_MAX, -PTRDIFF_MAX - 1])
def test_index_out_of_range(tw, kind, index):
    lst = new(kind, [1, 2, 3, 4, 5])
    for op in (lambda: lst[index], lambda: lst.__setitem__(index, 1), lambda: lst.__delitem__(index)):
        with pytest.raises(IndexError, match="^index out of range$"):
            op()
    assert list(lst) == [1, 2, 3, 4, 5]
    assert lst[-1] == 5


SLICES = [slice(None), slice(-10, None), slice(None, None, -1), slice(1, 4), slice(4, 1, -1), slice(None, None, 2),
          slice(-2, None, -2), slice(3, 1), slice(1, 100), slice(PTRDIFF_MAX, None), slice(5, None), slice(10, 20), slice(7, None, 2),
          slice(9, None, -1), slice(None, -9, -1), slice(-PTRDIFF_MAX - 1, 2),
          slice(None, None, PTRDIFF_MAX), slice(None, None, -PTRDIFF_MAX - 1), slice(2, None, 2**40), slice(True, 3)]


@pytest.mark.parametrize("s", SLICES)
def test_slices_follow_list_rules(tw, s):
    ref = [1, 2, 3, 4, 5]
    lst = Tarnwick.ckbytelist(ref)
    assert list(lst[s]) == ref[s]
    count = len(ref[s])
    lst[s] = [9] * count
    ref[s] = [9] * count
    assert list(lst) == ref
    del lst[s]
    del ref[s]
    assert list(lst) == ref


@pytest.mark.parametrize("s,exc", [
    (slice("a", 2), TypeError), (slice(1.5, 2), TypeError), (slice(0, 2, 1.0), TypeError),
    (slice(None, [1]), TypeError), (slice(2**100, 3), OverflowError), (slice(0, -PTRDIFF_MAX - 2), OverflowError),
    (slice(None, None, PTRDIFF_MAX + 1), OverflowError),
])
def test_slice_bounds_must_be_platform_ints(tw, s, exc):
    lst = Tarnwick.ckbytelist([1, 2, 3])
    for op in (lambda: lst[s], lambda: lst.__setitem__(s, []), lambda: lst.__delitem__(s)):
        with pytest.raises(exc):
            op()
    assert list(lst) == [1, 2, 3]


def test_slice_step_zero(tw):
    lst = Tarnwick.ckbytelist([1, 2])
    with pytest.raises(ValueError, match="^slice step cannot be zero$"):
        lst[::0]


def test_extended_slice_size_mismatch(tw):
    lst = Tarnwick.ckbytelist([1, 2, 3, 4, 5])
    with pytest.raises(ValueError) as e:
        lst[::2] = [8, 9]
    assert str(e.value) == "attempt to assign sequence of size 2 to extended slice of size 3"
    assert list(lst) == [1, 2, 3, 4, 5]


def test_step_one_assignment_resizes(tw):
    lst = Tarnwick.ckbytelist([1, 2, 3, 4, 5])
    lst[1:2] = [7, 8, 9]
    assert list(lst) == [1, 7, 8, 9, 3, 4, 5]


@pytest.mark.parametrize("i,j,expected", [(-1, 2, [1, 2]), (2, 1, []), (1, 100, [2, 3]), (-100, -50, []),
                                          (3, 5, []), (10, 12, []), (PTRDIFF_MAX, PTRDIFF_MAX, [])])
def test_explicit_slice_entries_clamp(tw, i, j, expected):
    lst = Tarnwick.ckbytelist([1, 2, 3])
    assert list(tw.ckbytelist___getslice__(lst, i, j)) == expected


def test_setslice_overload_mismatch_lists_variants(tw):
    with pytest.raises(TypeError) as e:
        tw.ckbytelist___setitem__(Tarnwick.ckbytelist([1]), slice(0, 1), ["x"])
    assert str(e.value) == (
        "Wrong number or type of arguments for overloaded function 'ckbytelist___setitem__'.\n"
        "  Possible C/C++ prototypes are:\n"
        "    std::vector< unsigned char >::__setitem__(SWIGPY_SLICEOBJECT *,std::vector< unsigned char,"
        "std::allocator< unsigned char > > const &)\n"
        "    std::vector< unsigned char >::__setitem__(SWIGPY_SLICEOBJECT *)\n"
        "    std::vector< unsigned char >::__setitem__(std::vector< unsigned char >::difference_type,"
        "std::vector< unsigned char >::value_type const &)\n")


# --- empty containers ---------------------------------------------------------

@pytest.mark.parametrize("kind", [*KINDS, "ckattrlist"])
@pytest.mark.parametrize("entry", ["pop", "front", "back", "pop_back"])
def test_empty_container_accessors_raise(tw, kind, entry):
    with pytest.raises(IndexError, match="empty container$"):
        getattr(tw, f"{kind}_{entry}")(new(kind))


def test_pop_message(tw):
    with pytest.raises(IndexError, match="^pop from empty container$"):
        tw.ckbytelist_pop(Tarnwick.ckbytelist())


# --- counts beyond memory -------------------------------------------------------

@pytest.mark.parametrize("kind", [*KINDS, "ckattrlist"])
@pytest.mark.parametrize("call", ["resize", "resize_value", "reserve", "assign", "insert"])
def test_huge_counts_raise_memory_error_and_change_nothing(tw, kind, call):
    lst = new(kind, [element(kind), element(kind)])
    before = len(lst)
    ops = {"resize": lambda: lst.resize(HUGE), "resize_value": lambda: lst.resize(HUGE, element(kind)),
           "reserve": lambda: lst.reserve(HUGE), "assign": lambda: lst.assign(HUGE, element(kind)),
           "insert": lambda: lst.insert(lst.begin(), HUGE, element(kind))}
    with pytest.raises(MemoryError):
        ops[call]()
    assert len(lst) == before


@pytest.mark.parametrize("kind", [*KINDS, "ckattrlist"])
@pytest.mark.parametrize("args", [(HUGE,), (2**40,), (ULONG_MAX,)])
def test_huge_constructor_counts(tw, kind, args):
    with pytest.raises(MemoryError):
        new(kind, *args)


def test_attribute_list_count_beyond_memory(tw):
    # Each new attribute reserves room of its own, so a count that a plain
    # vector could hold is still refused.
    with pytest.raises(MemoryError):
        Tarnwick.ckattrlist(2**36)


# --- iterators --------------------------------------------------------------------

@pytest.mark.parametrize("kind", [*KINDS, "ckattrlist"])
def test_iterators_from_begin_and_end_stop_at_the_ends(tw, kind):
    lst = new(kind, [element(kind)] * 2)
    end, begin = lst.end(), lst.begin()
    for op in (end.value, end.next, end.__next__, end.incr, begin.previous, begin.decr):
        with pytest.raises(StopIteration):
            op()
    assert begin.distance(end) == 2 and (end - begin) == 2
    assert begin.copy() == lst.begin() and begin != end
    rend = lst.rend()
    with pytest.raises(StopIteration):
        rend.value()


def test_iteration_forward_and_reverse(tw):
    lst = Tarnwick.ckulonglist([1, 2, 3])
    assert list(lst) == [1, 2, 3]
    rb = lst.rbegin()
    assert [rb.next() for _ in range(3)] == [3, 2, 1]
    with pytest.raises(StopIteration):
        rb.next()
    it = lst.begin()
    it += 2
    assert it.value() == 3 and (it - 1).value() == 2 and it.copy().previous() == 2
    assert (lst.end() - 1).value() == 3 and (lst.rend() - 1).value() == 1 and (lst.begin() + 1).value() == 2


def test_insert_and_erase_return_bounded_iterators(tw):
    lst = Tarnwick.ckbytelist([1, 2])
    it = lst.insert(lst.end(), 3)
    assert it.next() == 3
    with pytest.raises(StopIteration):
        it.value()
    it = lst.erase(lst.begin(), lst.end())
    assert len(lst) == 0
    with pytest.raises(StopIteration):
        it.value()


@pytest.mark.parametrize("op", [
    lambda lst, other: lst.erase(other.begin()),
    lambda lst, other: lst.erase(lst.end()),
    lambda lst, other: lst.insert(other.begin(), 9),
    lambda lst, other: lst.insert(other.end(), 2, 9),
    lambda lst, other: lst.erase(lst.begin(), other.end()),
    lambda lst, other: lst.erase(lst.end(), lst.begin()),
])
def test_positions_outside_the_container_raise(tw, op):
    lst, other = Tarnwick.ckbytelist([1, 2, 3]), Tarnwick.ckbytelist([4, 5, 6])
    with pytest.raises(IndexError):
        op(lst, other)
    assert list(lst) == [1, 2, 3] and list(other) == [4, 5, 6]


def test_position_kept_across_a_reshape_is_refused(tw):
    lst = Tarnwick.ckbytelist([1, 2, 3])
    last = lst.begin() + 2
    del lst[1:]
    with pytest.raises(IndexError):
        lst.erase(last)
    assert list(lst) == [1]


def test_iterators_of_other_kinds_are_not_comparable(tw):
    a, b = Tarnwick.ckbytelist([1]).begin(), Tarnwick.ckulonglist([1]).begin()
    entries = (tw.SwigPyIterator_distance, tw.SwigPyIterator_equal, tw.SwigPyIterator___eq__,
               tw.SwigPyIterator___ne__, tw.SwigPyIterator___sub__)
    for entry in entries:
        with pytest.raises(RuntimeError) as e:
            entry(a, b)
        assert "std::invalid_argument" in repr(e.value.args[0])
    # The operators too: iterators of different kinds do not merely compare unequal.
    with pytest.raises(RuntimeError):
        a == b


def test_iterator_of_other_kind_is_no_position(tw):
    with pytest.raises(TypeError, match="overloaded function 'ckbytelist_erase'"):
        Tarnwick.ckbytelist([1]).erase(Tarnwick.ckulonglist([1]).begin())


# --- attribute-list elements ---------------------------------------------------------

def test_element_views_and_copies(tw):
    lst = Tarnwick.ckattrlist([attr(0x11, b"a"), attr(0x11, b"b")])
    lst[0].SetBin(0x3, b"x")
    next(iter(lst)).SetBin(0x3, b"y")
    lst.pop().SetBin(0x3, b"z")
    assert [(a.GetType(), a.GetBin()) for a in lst] == [(0x3, (120,))]


def test_element_view_keeps_its_list_alive(tw):
    lst = Tarnwick.ckattrlist([attr(0x11, b"a")])
    view = lst[0]
    assert getattr(view, "__swig_container") is lst
    del lst
    gc.collect()
    assert view.GetBin() == (97,)


def test_absent_container_is_refused(tw):
    with pytest.raises(ValueError, match="invalid null reference in method 'ckbytelist_size'"):
        tw.ckbytelist_size(None)


def test_elements_of_a_bare_list_are_copies_that_cannot_dangle():
    # Without a registered script class an element object cannot carry the
    # reference that keeps its list alive, so it is an owned copy instead.
    out = run_isolated("""
        import gc
        import _Tarnwick as tw
        lst = tw.new_ckattrlist(1)
        tw.CK_ATTRIBUTE_SMART_SetNum(tw.ckattrlist___getitem__(lst, 0), 0x100, 3)
        first, last = tw.ckattrlist_front(lst), tw.ckattrlist_back(lst)
        del lst
        gc.collect()
        tw.CK_ATTRIBUTE_SMART_SetBin(first, 0x11, b"still here")
        print(tw.CK_ATTRIBUTE_SMART_GetType(first), tw.CK_ATTRIBUTE_SMART_GetType(last))
    """)
    # Unregistered owned objects report leaks at exit; only the printed line matters.
    assert [line for line in out.splitlines() if not line.startswith("swig/python")] == ["17 0"]


@pytest.mark.parametrize("kind", ["ckbytelist", "ckulonglist"])
@pytest.mark.parametrize("assign", [
    lambda tw, kind, x: getattr(tw, kind + "___setitem__")(x, slice(5, 6), x),
    lambda tw, kind, x: getattr(tw, kind + "___setslice__")(x, 5, 6, x),
], ids=["slice", "setslice"])
def test_a_list_assigned_to_a_slice_of_itself(tw, kind, assign):
    x = getattr(Tarnwick, kind)(list(range(10)))
    assign(tw, kind, x)
    expected = list(range(10))
    expected[5:6] = list(range(10))
    assert list(x) == expected



GROWTHS = {
    "append": lambda lst: [lst.append(1) for _ in range(37)],
    "push_back": lambda lst: [lst.push_back(1) for _ in range(37)],
    "insert": lambda lst: lst.insert(lst.begin(), 5),
    "insert n": lambda lst: lst.insert(lst.end(), 70, 3),
    "resize": lambda lst: lst.resize(301),
    "resize with value": lambda lst: lst.resize(301, 9),
    "reserve": lambda lst: lst.reserve(1000),
    "assign": lambda lst: lst.assign(2000, 1),
    "slice added": lambda lst: lst.__setitem__(slice(90, 90), [0] * 20),
    "slice replaced": lambda lst: lst.__setitem__(slice(0, 5), [0] * 200),
    "setslice": lambda lst: lst.__setslice__(0, 0, list(range(100))),
}


@pytest.mark.parametrize("grow", GROWTHS.values(), ids=GROWTHS.keys())
def test_a_byte_list_grows_to_the_capacity_any_list_grows_to(grow):
    # Byte lists move into new storage themselves, to wipe the old one; they
    # must still end where std::vector's own growth ends, as handle lists do.
    lists = []
    for kind in (Tarnwick.ckbytelist, Tarnwick.ckulonglist):
        lst = kind([1] * 90)
        lst.reserve(100)
        grow(lst)
        lists.append((lst.size(), lst.capacity(), list(lst)))
    assert lists[0] == lists[1]

def test_an_attribute_list_assigned_to_a_slice_of_itself():
    lst = Tarnwick.ckattrlist([attr(t, b"") for t in (1, 2, 3)])
    lst[1:2] = lst
    assert [a.GetType() for a in lst] == [1, 1, 2, 3, 3]


@pytest.mark.measures_rss
@pytest.mark.parametrize("refused", [[1, "x"], "abc", (2, 3, 256)], ids=["late item", "str", "range"])
def test_a_refused_sequence_leaves_no_memory_behind(tw, refused):
    # The temporary list a sequence is converted into is released when an
    # item fails, for a constant reference (SetBin) and a by-value argument.
    from ops_fixtures import rss_bytes
    a, lib, session, out = attr(), Tarnwick.CPKCS11Lib(), Tarnwick.CK_SESSION_HANDLE(), Tarnwick.ckbytelist()

    def refuse(n):
        for _ in range(n):
            with pytest.raises(TypeError):
                tw.CK_ATTRIBUTE_SMART_SetBin(a, 0x11, refused)
            with pytest.raises(TypeError):
                tw.CPKCS11Lib_C_Encrypt(lib, session, refused, out)

    # A leak grows every round (20000 rounds of two lists of at least 32 bytes
    # each is over 1 MiB); an allocator settling in grows one round only, so
    # one flat round out of three is enough.
    refuse(2000)
    growth = []
    for _ in range(3):
        before = rss_bytes()
        refuse(20000)
        growth.append(rss_bytes() - before)
        if growth[-1] < 256 * 1024:
            break
    assert min(growth) < 256 * 1024, growth


@pytest.mark.parametrize("make", [lambda lst: lst.begin(), lambda lst: lst.rbegin(), lambda lst: lst.iterator()],
                         ids=["begin", "rbegin", "iterator"])
def test_an_iterator_keeps_its_list_and_stops_once_the_list_changed(make):
    it = make(Tarnwick.ckbytelist(b"abc"))
    gc.collect()
    assert it.value() in (97, 99)  # the list lives on with its iterator
    lst = Tarnwick.ckbytelist(b"abc")
    it = make(lst)
    lst.resize(100000)  # the storage moves: the old positions are gone
    for step in (it.value, it.next, it.previous, it.incr, it.decr):
        with pytest.raises(StopIteration):
            step()
