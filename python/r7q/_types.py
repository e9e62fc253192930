"""Flavors, template kinds and minutia types as enumerations."""
from __future__ import annotations

import enum
from typing import Union


class Flavor(enum.IntEnum):
    """The fourteen matching flavors; ``Flavor(4)`` is flavor 4 (full rotation).

    Functions of this package that take a flavor also take its number or the
    ``r7q`` tool's name of it (``"straight"``, ``"7sample"``, ``"360"``,
    ``"latent_360"``, ...): see :meth:`Flavor.parse`.
    """

    STRAIGHT = 0
    STRAIGHT_MMX = 1
    SAMPLE7 = 2
    SAMPLE11 = 3
    ROT360 = 4
    ROT360_MMX = 5
    SAMPLE11_SELECT = 6
    SAMPLE11_SELECT_PAIRS = 7
    SAMPLE11_SELECT_ONEPASS = 8
    LATENT_360 = 9
    PALM_360 = 10
    HYBRID = 11
    INTERLEAVED = 12
    INTERLEAVED_360 = 13

    @classmethod
    def parse(cls, value: "FlavorLike") -> "Flavor":
        """Returns the flavor named by a Flavor, a number 0..13 or a tool name (any case)."""
        from . import _r7q

        return cls(_r7q._parse_flavor(value))

    @property
    def tool_name(self) -> str:
        """The ``r7q`` tool's name of the flavor (``"360"`` for ROT360)."""
        from . import _r7q

        return _r7q._flavor_facts(int(self))["name"]

    @property
    def facts(self) -> dict:
        """What the library's flavor table says of the flavor (probe samples, minutia limit, ...)."""
        from . import _r7q

        return _r7q._flavor_facts(int(self))


FlavorLike = Union[Flavor, int, str]


class Kind(enum.IntEnum):
    """The two sides of a comparison: the enrolled gallery template and the searching probe."""

    GALLERY = 0
    PROBE = 1


class MinutiaType(enum.IntEnum):
    """Values of the ``type`` field of a minutiae array."""

    OTHER = 0
    RIDGE_ENDING = 1
    BIFURCATION = 2
