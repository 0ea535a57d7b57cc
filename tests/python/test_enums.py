"""Polarization and BackEnd: members, representation, integer value, comparisons."""

import operator

import pytest

from varnel import BackEnd, Polarization

TE, TM = Polarization.TE, Polarization.TM
SCATTERING, TRANSFER = BackEnd.Scattering, BackEnd.Transfer

MEMBERS = [
    (TE, "Polarization.TE", 0),
    (TM, "Polarization.TM", 1),
    (SCATTERING, "BackEnd.Scattering", 0),
    (TRANSFER, "BackEnd.Transfer", 1),
]


@pytest.mark.parametrize("member, text, value", MEMBERS)
def test_member_representation_and_value(member, text, value):
    assert repr(member) == text
    assert str(member) == text
    assert int(member) == value
    assert type(int(member)) is int
    assert bool(member) is True
    assert member == value
    assert value == member


def test_members_are_single_objects_reachable_from_instances():
    assert Polarization.TE is Polarization.TE
    assert Polarization.TE.TM is Polarization.TM
    assert BackEnd.Transfer.Scattering is BackEnd.Scattering
    assert type(TE) is Polarization and type(TRANSFER) is BackEnd


class Indexy:
    def __index__(self):
        return 1


EQUALITY = [
    (TM, 1, True),
    (TM, True, True),
    (TE, False, True),
    (TM, 2, False),
    (TM, Indexy(), True),
    (TE, Indexy(), False),
    (TE, TE, True),
    (TE, TM, False),
    (TE, SCATTERING, False),
    (TRANSFER, TM, False),
    (TE, "TE", False),
    (TE, 0.0, False),
    (TM, 1.0, False),
    (TE, None, False),
    (TM, 2**70, False),
    (TE, -(2**70), False),
]


@pytest.mark.parametrize("member, other, equal", EQUALITY)
def test_equality(member, other, equal):
    assert (member == other) is equal
    assert (member != other) is (not equal)
    assert (other == member) is equal
    assert (other != member) is (not equal)


@pytest.mark.parametrize("op", [operator.lt, operator.le, operator.gt, operator.ge])
@pytest.mark.parametrize("other", [TM, 1, 0.5, "TE"])
def test_ordering_is_not_supported(op, other):
    with pytest.raises(TypeError):
        op(TE, other)
    with pytest.raises(TypeError):
        op(other, TE)


@pytest.mark.parametrize("member", [TE, TM, SCATTERING, TRANSFER])
def test_members_are_unhashable_and_no_index(member):
    with pytest.raises(TypeError):
        hash(member)
    with pytest.raises(TypeError):
        {member: 1}
    with pytest.raises(TypeError):
        {member}
    with pytest.raises(TypeError):
        [10, 20][member]
    with pytest.raises(TypeError):
        operator.index(member)
    with pytest.raises(TypeError):
        range(member)


@pytest.mark.parametrize("cls", [Polarization, BackEnd])
def test_no_constructor(cls):
    with pytest.raises(TypeError) as info:
        cls()
    assert str(info.value) == f"No constructor defined for {cls.__name__}"
    with pytest.raises(TypeError) as info:
        cls(0)
    assert str(info.value) == f"No constructor defined for {cls.__name__}"


def test_members_are_class_attributes_in_table_order():
    assert [name for name in vars(Polarization) if not name.startswith("_")] == ["TE", "TM"]
    assert [name for name in vars(BackEnd) if not name.startswith("_")] == ["Scattering", "Transfer"]
