# AOIPolygon: one area of interest of a project, drawn as a polygon outline
# with optional cutouts (holes), plus the subset and step sizes the
# correlation uses on it. ProjectFile reads and writes these from and to the
# project's polygon masks.


cdef _check_coordinate_list(list coordinates, str what):
    # Flat x0, y0, x1, y1, ... list: an even count of plain numbers (bool
    # counts as int, as it does for Python's numeric tower).
    if len(coordinates) % 2 != 0:
        raise ValueError("The size of the list must be even (x, y pairs)")
    for value in coordinates:
        if not isinstance(value, (float, int)):
            raise TypeError(what + " coordinates must be numbers")


class AOIPolygon:
    """Implements a polygon with cutouts used to define AOIs.

    The polygon is given by its outline and can include holes (cutouts). It also defines the
    subset and step sizes used during correlation on this AOI."""

    outline: list[float] | None
    cutouts: list[list[float]]
    subset_size: int
    step_size: int

    def __init__(self, outline: list[float] | None = None) -> None:
        """Initializes the instance using a list of points that specify the outline.

        Args:
            outline: The outline as a flat list of coordinates x0, y0, x1, y1, ... or None."""
        self.outline = None
        self.cutouts = []
        self.subset_size = 29
        self.step_size = 7
        if outline is not None:
            self.set_outline(outline)

    def set_outline(self, outline: list[float]) -> None:
        """Sets the polygon outline.

        Args:
            outline: The outline as a flat list of coordinates x0, y0, x1, y1, ..."""
        _check_coordinate_list(outline, "Outline")
        self.outline = outline

    def set_cutouts(self, cutouts: list[list[float]]) -> None:
        """Sets the polygon cutouts.

        Args:
            cutouts: A list of cutouts, each a flat list of coordinates x0, y0, x1, y1, ..."""
        # The items are left untyped so that add_cutout (or an override of it)
        # judges each one. Emptied in place: a caller holding the old list sees
        # the change.
        cdef object items = cutouts
        self.cutouts.clear()
        for cutout in items:
            self.add_cutout(cutout)

    def add_cutout(self, cutout: list[float]) -> None:
        """Adds a cutout to the polygon.

        Args:
            cutout: The cutout as a flat list of coordinates x0, y0, x1, y1, ..."""
        _check_coordinate_list(cutout, "Cutout")
        self.cutouts.append(cutout)

    def set_subset_size(self, subset_size: int) -> None:
        """Sets the subset size for the AOI.

        Args:
            subset_size: The subset size, an odd number between 9 and 151."""
        if subset_size % 2 == 0:
            raise ValueError("The subset size should be an odd number")
        if subset_size > 151 or subset_size < 9:
            raise ValueError("The subset size should be between 9 and 151")
        self.subset_size = subset_size

    def set_step_size(self, step_size: int) -> None:
        """Sets the step size for the AOI.

        Args:
            step_size: The step size, between 1 and 30."""
        if step_size > 30 or step_size < 1:
            raise ValueError("The step size should be between 1 and 30")
        self.step_size = step_size
