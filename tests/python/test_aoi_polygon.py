import zipfile

import pytest
from lxml import etree

import vudiza.dodid.dodid as dodid
from test_project_file import project as make_project
from assertions import raises_text, type_message

AOIPolygon = dodid.AOIPolygon
ProjectFile = dodid.ProjectFile


class ListSub(list):
    pass


# ---- the class itself --------------------------------------------------------

def test_class_layout():
    assert AOIPolygon.__module__ == "vudiza.dodid.dodid"
    assert AOIPolygon.__bases__ == (object,)
    assert AOIPolygon.__doc__.startswith("Implements a polygon with cutouts used to define AOIs.")
    assert AOIPolygon.__annotations__ == {
        "outline": "list[float] | None",
        "cutouts": "list[list[float]]",
        "subset_size": "int",
        "step_size": "int",
    }
    methods = [k for k, v in vars(AOIPolygon).items() if callable(v)]
    assert methods == ["__init__", "set_outline", "set_cutouts", "add_cutout",
                       "set_subset_size", "set_step_size"]
    for name in ("outline", "cutouts", "subset_size", "step_size"):
        assert name not in vars(AOIPolygon)
    assert AOIPolygon.__init__.__defaults__ == (None,)
    assert AOIPolygon.__init__.__annotations__ == {"outline": "list[float] | None", "return": "None"}
    assert AOIPolygon.set_subset_size.__annotations__ == {"subset_size": "int", "return": "None"}
    summaries = {
        "__init__": "Initializes the instance using a list of points that specify the outline.",
        "set_outline": "Sets the polygon outline.",
        "set_cutouts": "Sets the polygon cutouts.",
        "add_cutout": "Adds a cutout to the polygon.",
        "set_subset_size": "Sets the subset size for the AOI.",
        "set_step_size": "Sets the step size for the AOI.",
    }
    for name, summary in summaries.items():
        doc = getattr(AOIPolygon, name).__doc__
        first, blank, third = doc.split("\n")[:3]
        assert first.startswith("AOIPolygon." + name + "(self") and first.endswith("-> None")
        assert blank == "" and third == summary


def test_defaults():
    p = AOIPolygon()
    assert (p.outline, p.cutouts, p.subset_size, p.step_size) == (None, [], 29, 7)
    assert AOIPolygon().cutouts is not p.cutouts
    assert AOIPolygon([]).outline == []


def test_outline_is_kept_by_reference():
    outline = [1, 2, 3.5, True]
    p = AOIPolygon(outline)
    assert p.outline is outline
    assert p.outline == [1, 2, 3.5, True] and type(p.outline[0]) is int
    cutout = [0, 0]
    p.add_cutout(cutout)
    assert p.cutouts[0] is cutout


def test_subclass_override_is_used_by_init():
    seen = []

    class Traced(AOIPolygon):
        def set_outline(self, outline):
            seen.append(outline)

    Traced([1, 2])
    assert seen == [[1, 2]]

    class Lenient(AOIPolygon):
        def add_cutout(self, cutout):
            self.cutouts.append(list(cutout))

    p = Lenient()
    p.set_cutouts([(1, 2), [3, 4]])
    assert p.cutouts == [[1, 2], [3, 4]]


@pytest.mark.parametrize("method, what", [("set_outline", "Outline"), ("add_cutout", "Cutout")])
@pytest.mark.parametrize(
    "value, exc, message",
    [
        ([1, 2, 3], ValueError, "The size of the list must be even (x, y pairs)"),
        ([1, "2"], TypeError, "{} coordinates must be numbers"),
        ([1, None], TypeError, "{} coordinates must be numbers"),
        ((1, 2), TypeError, None),
        (ListSub([1, 2]), TypeError, None),
        (None, TypeError, None),
    ],
)
def test_coordinate_list_checks(method, what, value, exc, message):
    p = AOIPolygon([5, 6])
    p.add_cutout([7, 8])
    if message is None:
        arg = "outline" if method == "set_outline" else "cutout"
        message = type_message(arg, "list", type(value).__name__)
    raises_text(exc, message.format(what), getattr(p, method), value)
    # Checked before stored: nothing changed.
    assert p.outline == [5, 6] and p.cutouts == [[7, 8]]


def test_outline_accepts_bools_and_empty():
    p = AOIPolygon()
    p.set_outline([True, False])
    assert p.outline == [True, False]
    p.set_outline([])
    assert p.outline == []


def test_init_type_checks():
    raises_text(TypeError, type_message("outline", "list", "tuple"), AOIPolygon, (1, 2))
    raises_text(TypeError, "__init__() takes at most 2 positional arguments (3 given)",
                AOIPolygon, [1, 2], [3, 4])
    assert AOIPolygon(outline=[1, 2]).outline == [1, 2]


def test_set_cutouts_clears_in_place():
    p = AOIPolygon()
    held = p.cutouts
    p.set_cutouts([[1, 2], [3, 4, 5, 6]])
    assert p.cutouts is held and held == [[1, 2], [3, 4, 5, 6]]
    p.set_cutouts([])
    assert held == [] and p.cutouts is held
    # A failing item leaves the ones added before it.
    raises_text(ValueError, "The size of the list must be even", p.set_cutouts, [[1, 2], [1]])
    assert p.cutouts == [[1, 2]]
    raises_text(TypeError, type_message("cutout", "list", "tuple"), p.set_cutouts, [(1, 2)])
    raises_text(TypeError, type_message("cutouts", "list", "tuple"), p.set_cutouts, ([1, 2],))


@pytest.mark.parametrize(
    "value, stored, message",
    [
        (9, 9, None), (29, 29, None), (151, 151, None), (31, 31, None),
        (29.9, 29, None), (True, None, "The subset size should be between 9 and 151"),
        (8, None, "The subset size should be an odd number"),
        (30, None, "The subset size should be an odd number"),
        (152, None, "The subset size should be an odd number"),
        (7, None, "The subset size should be between 9 and 151"),
        (153, None, "The subset size should be between 9 and 151"),
        (-9, None, "The subset size should be between 9 and 151"),
    ],
)
def test_set_subset_size(value, stored, message):
    p = AOIPolygon()
    if message is None:
        p.set_subset_size(value)
        assert p.subset_size == stored and type(p.subset_size) is int
    else:
        raises_text(ValueError, message, p.set_subset_size, value)
        assert p.subset_size == 29


@pytest.mark.parametrize(
    "value, stored",
    [(1, 1), (30, 30), (7.99, 7), (0, None), (31, None), (-3, None), (0.5, None)],
)
def test_set_step_size(value, stored):
    p = AOIPolygon()
    if stored is not None:
        p.set_step_size(value)
        assert p.step_size == stored and type(p.step_size) is int
    else:
        raises_text(ValueError, "The step size should be between 1 and 30", p.set_step_size, value)
        assert p.step_size == 7


@pytest.mark.parametrize("method, arg", [("set_subset_size", "subset_size"), ("set_step_size", "step_size")])
@pytest.mark.parametrize("value", ["11", None, [11]])
def test_size_type_checks(method, arg, value):
    raises_text(TypeError, type_message(arg, "int", type(value).__name__),
                getattr(AOIPolygon(), method), value)


# ---- polygon masks in a project ----------------------------------------------

BARE = '<?xml version="1.0"?><project dir="/data"><files_3d><reference>ref.tif</reference></files_3d></project>'


def polygons_of(root):
    return root.xpath("//projectaois/aoinode/polygonmask/polygon")


def test_masks_of_project_without_polygons(tmp_path):
    p = ProjectFile(make_project(tmp_path, BARE))
    assert p.get_aoi_polygon_masks() == []
    p.root.append(etree.fromstring('<projectaois><aoinode><polygonmask/></aoinode></projectaois>'))
    assert p.get_aoi_polygon_masks() == []


def test_empty_mask_list_creates_nodes(tmp_path):
    p = ProjectFile(make_project(tmp_path, BARE))
    p.set_aoi_polygon_masks([], 640, 480)
    projectaois = p.root.find("projectaois")
    assert projectaois.attrib == {"lri": "projectaois"}
    aoinode = projectaois.find("aoinode")
    assert list(aoinode.attrib.items()) == [("lri", "aoinode"), ("img", "ref.tif")]
    masks = aoinode.findall("polygonmask")
    assert len(masks) == 1
    assert list(masks[0].attrib.items()) == [("lri", "polygonmask"), ("height", "480"), ("width", "640")]
    assert len(masks[0]) == 0


def test_polygon_round_trip_through_save(tmp_path):
    path = make_project(tmp_path, BARE)
    p = ProjectFile(path)
    a = AOIPolygon([10, 20.5, 30, 40])
    a.set_subset_size(31)
    a.set_step_size(5)
    a.add_cutout([12, 22, 14.25, 1e-05])
    a.add_cutout([15, 25, 16, 26])
    b = AOIPolygon([1.0, 2.0, 3.0, 4.0, 5.0, 6.0])
    skipped = AOIPolygon()  # no outline: not written
    p.set_aoi_polygon_masks([a, skipped, b], 640.7, 480)
    p.save_project()

    with zipfile.ZipFile(path) as archive:
        root = etree.fromstring(archive.read("project.xml"))
    written = polygons_of(root)
    assert len(written) == 2
    assert list(written[0].attrib.items()) == [
        ("stepsize", "5"), ("height", "7"), ("selected", "false"), ("subsetsize", "31")]
    assert [c.tag for c in written[0]] == ["outline", "cutout", "cutout"]
    assert written[0].find("outline").text == "10 20.5 30 40"
    assert [c.text for c in written[0].findall("cutout")] == ["12 22 14.25 1e-05", "15 25 16 26"]
    assert written[1].find("outline").text == "1.0 2.0 3.0 4.0 5.0 6.0"
    assert root.find("projectaois/aoinode/polygonmask").get("width") == "640"

    masks = ProjectFile(path).get_aoi_polygon_masks()
    assert len(masks) == 2 and all(type(m) is AOIPolygon for m in masks)
    assert masks[0].outline == [10.0, 20.5, 30.0, 40.0]
    assert all(type(v) is float for v in masks[0].outline)
    assert masks[0].cutouts == [[12.0, 22.0, 14.25, 1e-05], [15.0, 25.0, 16.0, 26.0]]
    assert (masks[0].subset_size, masks[0].step_size) == (31, 5)
    assert masks[1].outline == [1.0, 2.0, 3.0, 4.0, 5.0, 6.0]
    assert (masks[1].cutouts, masks[1].subset_size, masks[1].step_size) == ([], 29, 7)


def test_masks_accumulate_and_keep_existing_aoinode(tmp_path):
    p = ProjectFile(make_project(tmp_path, BARE))
    p.set_aoi_polygon_masks([AOIPolygon([1, 1, 2, 2])], 10, 20)
    p.set_reference_image("other.tif")
    p.set_aoi_polygon_masks([AOIPolygon([3, 3, 4, 4])], 10, 20)
    aoinodes = p.root.findall("projectaois/aoinode")
    assert len(aoinodes) == 1 and aoinodes[0].get("img") == "ref.tif"
    assert len(aoinodes[0].findall("polygonmask")) == 2
    assert [m.outline for m in p.get_aoi_polygon_masks()] == [[1.0, 1.0, 2.0, 2.0], [3.0, 3.0, 4.0, 4.0]]


def test_any_object_with_the_attributes_is_written(tmp_path):
    class Loose:
        outline = (1, 2)
        cutouts = ()
        subset_size = 4  # written as it stands, unchecked
        step_size = 99

    p = ProjectFile(make_project(tmp_path, BARE))
    p.set_aoi_polygon_masks([Loose()], 1, 1)
    polygon = polygons_of(p.root)[0]
    assert (polygon.get("subsetsize"), polygon.get("stepsize")) == ("4", "99")
    assert polygon.find("outline").text == "1 2"


def test_set_masks_refusals(tmp_path):
    p = ProjectFile()
    raises_text(AttributeError, "ProjectFile is not initialized", p.set_aoi_polygon_masks, [], 1, 1)
    raises_text(AttributeError, "ProjectFile is not initialized", p.get_aoi_polygon_masks)
    p = ProjectFile(make_project(tmp_path, '<project dir="/d"/>'))
    raises_text(AttributeError, "The project does not have a reference image",
                p.set_aoi_polygon_masks, [AOIPolygon([1, 2])], 1, 1)
    assert p.root.find("projectaois") is None
    p.set_reference_image("r.tif")
    raises_text(TypeError, type_message("masks", "list", "tuple"), p.set_aoi_polygon_masks, (), 1, 1)
    raises_text(TypeError, type_message("width", "int", "str"), p.set_aoi_polygon_masks, [], "1", 1)
    raises_text(TypeError, type_message("height", "int", "NoneType"), p.set_aoi_polygon_masks, [], 1, None)
    assert p.root.find("projectaois") is None
    # An item without the attributes fails after the mask element was added.
    with pytest.raises(AttributeError):
        p.set_aoi_polygon_masks([object()], 1, 1)
    assert len(p.root.findall("projectaois/aoinode/polygonmask")) == 1


def polygon_xml(attrs, body):
    return ('<project dir="/d"><files><reference>r.tif</reference></files><projectaois><aoinode>'
            '<polygonmask><polygon %s>%s</polygon></polygonmask></aoinode></projectaois></project>'
            % (attrs, body))


@pytest.mark.parametrize(
    "attrs, body, exc, message",
    [
        ('stepsize="5"', "<outline>1 2</outline>", TypeError, None),
        ('subsetsize="x" stepsize="5"', "<outline>1 2</outline>", ValueError, None),
        ('subsetsize="30" stepsize="5"', "<outline>1 2</outline>", ValueError,
         "The subset size should be an odd number"),
        ('subsetsize="29" stepsize="0"', "<outline>1 2</outline>", ValueError,
         "The step size should be between 1 and 30"),
        ('subsetsize="29" stepsize="5"', "<outline/>", IndexError, None),
        ('subsetsize="29" stepsize="5"', "", IndexError, None),
        ('subsetsize="29" stepsize="5"', "<outline>1 a</outline>", ValueError, None),
        ('subsetsize="29" stepsize="5"', "<outline>1 2 3</outline>", ValueError,
         "The size of the list must be even (x, y pairs)"),
        ('subsetsize="29" stepsize="5"', "<outline>1 2</outline><cutout/>", IndexError, None),
    ],
)
def test_get_masks_failures(tmp_path, attrs, body, exc, message):
    p = ProjectFile(make_project(tmp_path, polygon_xml(attrs, body)))
    before = etree.tostring(p.root)
    with pytest.raises(exc) as info:
        p.get_aoi_polygon_masks()
    if message is not None:
        assert str(info.value) == message
    assert etree.tostring(p.root) == before


def test_get_masks_reads_whitespace_runs_and_signed_sizes(tmp_path):
    xml = polygon_xml('subsetsize=" +11 " stepsize="3"',
                      "<outline>\n 1\t2   3.5 4 </outline><cutout> 0 0 1 1</cutout>")
    masks = ProjectFile(make_project(tmp_path, xml)).get_aoi_polygon_masks()
    assert masks[0].outline == [1.0, 2.0, 3.5, 4.0]
    assert masks[0].cutouts == [[0.0, 0.0, 1.0, 1.0]]
    assert masks[0].subset_size == 11


def test_masks_use_module_class_by_name(tmp_path, monkeypatch):
    class Tracked(AOIPolygon):
        pass

    p = ProjectFile(make_project(tmp_path, polygon_xml('subsetsize="29" stepsize="5"',
                                                       "<outline>1 2</outline>")))
    monkeypatch.setattr(dodid, "AOIPolygon", Tracked)
    assert type(p.get_aoi_polygon_masks()[0]) is Tracked
