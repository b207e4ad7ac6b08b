import errno
import os
import types
import zipfile

import pytest
from lxml import etree

import vudiza.dodid.dodid as dodid
from assertions import raises_text, type_message

ProjectFile = dodid.ProjectFile

NOT_INIT = "ProjectFile is not initialized"


def write_archive(path, members):
    """Builds a project archive by hand: members maps names to text or bytes."""
    with zipfile.ZipFile(str(path), "w") as archive:
        for name, data in members.items():
            archive.writestr(name, data)
    return str(path)


def project(tmp_path, xml, name="p.y3d", **extra):
    return write_archive(tmp_path / name, {"project.xml": xml, **extra})


def saved_xml(path):
    with zipfile.ZipFile(path) as archive:
        return archive.read("project.xml")


BOTH = """<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE prjx>
<project structure_version="3" activeWorkspace="main" dir="/data/run">
  <files>
    <datafile>f-0001_0.out</datafile>
    <datafile>f-0002_0.out</datafile>
    <deformed>f1.tif</deformed>
    <reference>ref_files.tif</reference>
  </files>
  <files_3d lri="files">
    <datafile>d-0001_0.out</datafile>
    <deformed>d1.tif</deformed>
    <deformed>d2.tif</deformed>
    <reference>ref_3d.tif</reference>
  </files_3d>
</project>
"""

ONLY_2D = """<project dir="/data"><files_2d><datafile>two-0001_0.out</datafile>
<reference>ref2d.tif</reference><deformed>x.tif</deformed></files_2d></project>"""


# ---- class layout ------------------------------------------------------------

METHODS = [
    ("__init__", "Initializes the instance from a supported source."),
    ("reset", "Resets the state of the object."),
    ("is_empty", "Checks if the object is initialized."),
    ("create_project_file", "Creates a new project file."),
    ("set_project_file_name", "Sets the project file name."),
    ("load", "Loads a project from a Nef-3D project file."),
    ("save_project", "Saves the project file"),
    ("get_data_files", "Returns the list of data files."),
    ("set_data_files", "Sets the list of data files."),
    ("get_deformed_images", "Returns the list of deformed images."),
    ("set_deformed_images", "Sets the list of deformed images."),
    ("get_reference_image", "Returns the reference image."),
    ("set_reference_image", "Sets the reference image."),
    ("get_project_calibration", "Returns the project calibration."),
    ("set_project_calibration", "Sets the project calibration."),
    ("get_startpoints", "Returns the list of startpoints."),
    ("add_startpoint", "Adds a new startpoint."),
    ("set_startpoint_guess", "Sets a startpoint guess for the image"),
    ("get_aoi_polygon_masks", "Returns the list of AOIPolygon masks."),
    ("set_aoi_polygon_masks", "Sets the AOIPolygon masks"),
    ("get_analog_data_csv", "Returns the analog data csv as a dictionary."),
]


def test_class_layout():
    assert ProjectFile.__module__ == "vudiza.dodid.dodid"
    assert ProjectFile.__bases__ == (object,)
    assert ProjectFile.__doc__ == "Implements reading and writing some basic components of a Nef-3D project."
    assert ProjectFile.__annotations__ == {
        "root": "etree._Element | None",
        "project_file": "str | None",
        "startpoint_list": "list[str] | None",
    }
    assert [k for k, v in vars(ProjectFile).items() if callable(v)] == [m for m, _ in METHODS]
    for name, summary in METHODS:
        first, blank, third = getattr(ProjectFile, name).__doc__.split("\n")[:3]
        assert first.startswith("ProjectFile." + name + "(self"), first
        assert blank == "" and third == summary
    for name in ("__init__", "create_project_file", "save_project"):
        assert getattr(ProjectFile, name).__defaults__ == (None,)
    assert ProjectFile.create_project_file.__annotations__ == {
        "file_name": "str", "project_directory": "str | None", "return": "None"}
    assert ProjectFile.set_startpoint_guess.__annotations__["du"] == "tuple[float, float] | list[float, float]"
    assert ProjectFile.get_analog_data_csv.__annotations__ == {"return": "dict | None"}


def test_calibration_methods_check_the_project(tmp_path):
    # The calibration itself is tested with ProjectCalibration.
    p = ProjectFile(str(tmp_path / "c.y3d"))
    raises_text(ValueError, "Could not process project file", p.get_project_calibration)
    raises_text(AttributeError, NOT_INIT, ProjectFile().get_project_calibration)
    with pytest.raises(TypeError):
        p.set_project_calibration(object())


# ---- states and names --------------------------------------------------------

GUARDED = [
    ("get_data_files", ()), ("set_data_files", ([],)), ("get_deformed_images", ()),
    ("set_deformed_images", ([],)), ("get_reference_image", ()), ("set_reference_image", ("r",)),
    ("get_startpoints", ()), ("add_startpoint", ()),
    ("set_startpoint_guess", ("s", "i", (0, 0), (0, 0), (0, 0))),
    ("get_aoi_polygon_masks", ()), ("set_aoi_polygon_masks", ([], 1, 1)),
    ("get_analog_data_csv", ()), ("save_project", ()), ("save_project", ("x.y3d",)),
]


@pytest.mark.parametrize("method, args", GUARDED)
def test_empty_object_is_refused(method, args):
    p = ProjectFile()
    assert p.is_empty() is True
    assert (p.root, p.project_file, p.startpoint_list) == (None, None, None)
    raises_text(AttributeError, NOT_INIT, getattr(p, method), *args)


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: ProjectFile("a.Y3D"), "a.Y3D is not a valid Nef3D project file."),
        (lambda: ProjectFile(""), " is not a valid Nef3D project file."),
        (lambda: ProjectFile("proj.zip"), "proj.zip is not a valid Nef3D project file."),
        (lambda: ProjectFile().load("a.Y3D"), "a.Y3D is not a valid Nef3D project file."),
        (lambda: ProjectFile().create_project_file("proj.zip"), "proj.zip is not a valid Nef3D project file."),
        (lambda: ProjectFile().set_project_file_name("p.Y3D"), "p.Y3D is not a valid Nef3D project file."),
    ],
)
def test_suffix_refusals(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


@pytest.mark.parametrize(
    "name, stored",
    [("proj", "proj.y3d"), ("proj.y3d", "proj.y3d"), (".y3d", ".y3d.y3d"),
     ("a.b/c", "a.b/c.y3d"), ("dir/p.y3d", "dir/p.y3d")],
)
def test_set_project_file_name(name, stored):
    p = ProjectFile()
    p.set_project_file_name(name)
    assert p.project_file == stored and p.is_empty()


@pytest.mark.parametrize(
    "call, arg, expected, got",
    [
        (lambda p: p.load(None), "source", "str", "NoneType"),
        (lambda p: p.load(b"x.y3d"), "source", "str", "bytes"),
        (lambda p: p.create_project_file(None), "file_name", "str", "NoneType"),
        (lambda p: p.create_project_file("a", 3), "project_directory", "str", "int"),
        (lambda p: p.set_project_file_name(None), "file_name", "str", "NoneType"),
        (lambda p: p.save_project(3), "file_name", "str", "int"),
        (lambda p: p.set_data_files(("a",)), "data_files", "list", "tuple"),
        (lambda p: p.set_deformed_images(None), "deformed_images", "list", "NoneType"),
        (lambda p: p.set_reference_image(None), "reference_image", "str", "NoneType"),
        (lambda p: p.set_startpoint_guess(None, "i", (0, 0), (0, 0), (0, 0)), "start_point", "str", "NoneType"),
        (lambda p: p.set_startpoint_guess("s", 1, (0, 0), (0, 0), (0, 0)), "image_name", "str", "int"),
        (lambda p: ProjectFile(3), "source", "str", "int"),
    ],
)
def test_argument_types(tmp_path, call, arg, expected, got):
    p = ProjectFile(str(tmp_path / "t.y3d"))
    raises_text(TypeError, type_message(arg, expected, got), call, p)


def test_new_path_gives_created_project(tmp_path):
    path = str(tmp_path / "sub" / "new.y3d")
    p = ProjectFile(path)
    assert not p.is_empty() and p.project_file == path and p.startpoint_list is None
    assert p.root.tag == "project"
    assert list(p.root.attrib.items()) == [
        ("structure_version", "3"), ("activeWorkspace", "main"), ("dir", str(tmp_path / "sub"))]
    assert p.get_data_files() == [] and p.get_reference_image() is None
    assert not os.path.exists(path)

    p.create_project_file("other", "/elsewhere")
    assert p.project_file == "other.y3d" and p.root.get("dir") == "/elsewhere"
    p.create_project_file("x", project_directory=None)
    assert p.root.get("dir") == os.path.dirname(os.path.abspath("x"))
    # A refused name leaves the object empty.
    with pytest.raises(ValueError):
        p.create_project_file("bad.zip")
    assert p.is_empty() and p.project_file is None


def test_reset(tmp_path):
    p = ProjectFile(project(tmp_path, BOTH))
    p.get_startpoints()
    p.reset()
    assert (p.root, p.project_file, p.startpoint_list) == (None, None, None)


# ---- reading and editing the lists -------------------------------------------

def test_both_containers(tmp_path):
    path = project(tmp_path, BOTH)
    p = ProjectFile(path)
    assert p.project_file == path
    assert p.get_data_files() == ["f-0001_0.out", "f-0002_0.out", "d-0001_0.out"]
    assert p.get_deformed_images() == ["f1.tif", "d1.tif", "d2.tif"]
    assert p.get_reference_image() == "ref_files.tif"
    assert type(p.get_reference_image()) is str

    p.set_data_files(["n-0001_0.out", "n-0002_0.out"])
    p.set_deformed_images(["n1.tif"])
    p.set_reference_image("new_ref.tif")
    assert p.get_data_files() == ["f-0001_0.out", "f-0002_0.out", "n-0001_0.out", "n-0002_0.out"]
    assert p.get_deformed_images() == ["f1.tif", "n1.tif"]
    files_3d = p.root.find("files_3d")
    assert [c.tag for c in files_3d] == ["reference", "datafile", "datafile", "deformed"]
    assert files_3d.find("reference").text == "new_ref.tif"
    # The reader still prefers files.
    assert p.get_reference_image() == "ref_files.tif"


def test_files_only_container_is_written(tmp_path):
    p = ProjectFile(project(tmp_path, "<project><files><datafile>a</datafile></files></project>"))
    p.set_data_files(["b"])
    assert p.root.find("files_3d") is None
    assert p.get_data_files() == ["b"]


def test_only_files_2d(tmp_path):
    p = ProjectFile(project(tmp_path, ONLY_2D))
    assert p.get_data_files() == ["two-0001_0.out"]
    assert p.get_reference_image() == "ref2d.tif"
    p.set_reference_image("new.tif")
    added = p.root.find("files_3d")
    assert added.attrib == {"lri": "files"} and p.root[-1] is added
    assert [(c.tag, c.text) for c in added] == [("reference", "new.tif")]
    assert p.get_reference_image() == "new.tif"
    assert p.root.find("files_2d/reference").text == "ref2d.tif"


def test_set_empty_list_creates_container(tmp_path):
    p = ProjectFile(project(tmp_path, "<project/>"))
    p.set_data_files([])
    assert [c.tag for c in p.root] == ["files_3d"] and len(p.root[0]) == 0
    p.set_deformed_images(["a", "b"])
    p.set_deformed_images([])
    assert p.get_deformed_images() == []


def test_datafile_text_joining(tmp_path):
    xml = "<project><files><datafile>a<sub>b</sub>c</datafile><datafile/></files></project>"
    p = ProjectFile(project(tmp_path, xml))
    assert p.get_data_files() == ["abc", ""]


def test_empty_reference_raises_index_error(tmp_path):
    p = ProjectFile(project(tmp_path, "<project><files_3d><reference/></files_3d></project>"))
    raises_text(IndexError, "list index out of range", p.get_reference_image)


def test_refused_entry_keeps_earlier_changes(tmp_path):
    p = ProjectFile(project(tmp_path, "<project><files_3d><datafile>old</datafile></files_3d></project>"))
    with pytest.raises(TypeError):
        p.set_data_files(["ok", 5])
    assert p.get_data_files() == ["ok"]


def test_load_accepts_any_root_and_replaces_previous(tmp_path):
    p = ProjectFile(project(tmp_path, BOTH))
    p.get_startpoints()
    other = project(tmp_path, "<anything><files><datafile>z</datafile></files></anything>", name="o.y3d")
    p.load(other)
    assert p.root.tag == "anything" and p.project_file == other and p.startpoint_list is None
    assert p.get_data_files() == ["z"]


class TrackedZipFile(zipfile.PyZipFile):
    opened = []

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        TrackedZipFile.opened.append(self)


@pytest.mark.parametrize(
    "xml, members, call",
    [
        ("<project><files></project>", {}, lambda p, path: p.load(path)),
        ("<project/>", {}, lambda p, path: ProjectFile(path)),
        ('<project><files><csvfile type="imgrab">x.csv</csvfile></files></project>', {"x.csv": ""},
         lambda p, path: p.get_analog_data_csv()),
        ('<project><files><csvfile type="imgrab">x.csv</csvfile></files></project>', {"y.csv": ""},
         lambda p, path: p.get_analog_data_csv()),
        ('<project><files><csvfile type="imgrab">x.csv</csvfile></files></project>', {"x.csv": "a\n1\n"},
         lambda p, path: p.get_analog_data_csv()),
    ],
)
def test_archives_are_closed_on_every_path(tmp_path, monkeypatch, xml, members, call):
    good = project(tmp_path, '<project><files><csvfile type="imgrab">x.csv</csvfile></files></project>',
                   name="good.y3d")
    path = project(tmp_path, xml, **members)
    p = ProjectFile(good)
    p.project_file = path
    TrackedZipFile.opened = []
    monkeypatch.setattr(dodid, "PyZipFile", TrackedZipFile)
    try:
        call(p, path)
    except ValueError:
        pass
    assert TrackedZipFile.opened and all(z.fp is None for z in TrackedZipFile.opened)


# ---- refused archives --------------------------------------------------------

SECRET = "TOP-SECRET-CONTENT"


def oversized(tmp_path):
    path = str(tmp_path / "big.y3d")
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as archive:
        archive.writestr("project.xml", b"<project>" + b" " * (65 * 1024 * 1024) + b"</project>")
    return path


def entity_project(tmp_path, url, name):
    return project(
        tmp_path,
        '<?xml version="1.0"?><!DOCTYPE project [<!ENTITY e SYSTEM "%s">]>'
        "<project><files><datafile>&e;</datafile></files></project>" % url,
        name=name)


def secret_file(tmp_path):
    secret = tmp_path / "secret.txt"
    secret.write_text(SECRET)
    return "file://" + str(secret)


# case: (builder of the source, type of the underlying error)
BAD_SOURCES = {
    "missing": (lambda t: str(t / "missing.y3d"), FileNotFoundError),
    "directory": (lambda t: (t / "dir.y3d").mkdir() or str(t / "dir.y3d"), OSError),
    "not a zip": (lambda t: (t / "plain.y3d").write_bytes(b"not a zip archive") and str(t / "plain.y3d"),
                  zipfile.BadZipFile),
    "no project.xml": (lambda t: write_archive(t / "e.y3d", {"other.xml": "<project/>"}), KeyError),
    "malformed": (lambda t: project(t, "<project><files></project>", name="bad.y3d"), etree.XMLSyntaxError),
    "not utf-8 text": (lambda t: project(t, b"\xff\xfe<\x00", name="bin.y3d"), etree.XMLSyntaxError),
    "external entity": (lambda t: entity_project(t, secret_file(t), "xxe.y3d"), Exception),
    "network entity": (lambda t: entity_project(t, "http://127.0.0.1:9/x", "net.y3d"), Exception),
    "oversized": (oversized, ValueError),
}


@pytest.mark.parametrize("case", list(BAD_SOURCES))
def test_unreadable_projects(tmp_path, case):
    build, cause = BAD_SOURCES[case]
    source = build(tmp_path)
    p = ProjectFile(project(tmp_path, BOTH, name="good.y3d"))
    with pytest.raises(ValueError) as info:
        p.load(source)
    assert str(info.value) == "Could not process " + source
    assert isinstance(info.value.__context__, cause)
    if case == "oversized":
        assert "too large" in str(info.value.__context__)
    assert SECRET not in repr(info.value.__context__)
    assert p.is_empty() and p.project_file is None and p.startpoint_list is None
    if case != "missing":
        with pytest.raises(ValueError, match="^Could not process "):
            ProjectFile(source)


def test_internal_entities_still_work(tmp_path):
    xml = ('<?xml version="1.0"?><!DOCTYPE project [<!ENTITY run "r-0001_0.out">]>'
           "<project><files><datafile>&run;</datafile><datafile>a&amp;b</datafile></files></project>")
    p = ProjectFile(project(tmp_path, xml))
    assert p.get_data_files() == ["r-0001_0.out", "a&b"]


# ---- saving ------------------------------------------------------------------

def test_save_created_project(tmp_path):
    path = str(tmp_path / "new.y3d")
    p = ProjectFile(path)
    p.set_data_files(["a-0001_0.out"])
    p.set_reference_image("ref.tif")
    p.save_project()
    with zipfile.ZipFile(path) as archive:
        assert archive.namelist() == ["project.xml"]
        assert archive.getinfo("project.xml").compress_type == zipfile.ZIP_STORED
        data = archive.read("project.xml")
    lines = data.decode("utf-8").split("\n")
    assert lines[0] == "<?xml version='1.0' encoding='utf-8'?>"
    assert lines[1] == "<!DOCTYPE prjx>"
    root = etree.fromstring(data)
    assert root.getroottree().docinfo.internalDTD.name == "prjx"
    assert root.tag == "project" and root.get("dir") == str(tmp_path)
    assert root.findtext("files_3d/datafile") == "a-0001_0.out"
    assert os.listdir(str(tmp_path)) == ["new.y3d"]


@pytest.mark.parametrize("given, written", [("copy", "copy.y3d"), ("copy.zip", "copy.zip.y3d"),
                                             ("copy.y3d", "copy.y3d")])
def test_save_under_other_name(tmp_path, given, written):
    path = project(tmp_path, BOTH)
    p = ProjectFile(path)
    p.save_project(str(tmp_path / given))
    assert os.path.isfile(str(tmp_path / written))
    assert p.project_file == path
    assert ProjectFile(str(tmp_path / written)).get_data_files() == p.get_data_files()


def test_doctype_is_always_prjx(tmp_path):
    xml = '<?xml version="1.0"?><!DOCTYPE other SYSTEM "other.dtd"><project/>'
    path = project(tmp_path, xml)
    ProjectFile(path).save_project()
    assert saved_xml(path).split(b"\n")[1] == b"<!DOCTYPE prjx>"


def test_save_over_own_archive_keeps_other_members(tmp_path):
    csv_text = "t,force\n0,1.5\n1,2.5\n"
    blob = bytes(range(256)) * 50
    path = str(tmp_path / "own.y3d")
    with zipfile.ZipFile(path, "w") as archive:
        archive.writestr("pfs/analog.csv", csv_text)
        archive.writestr("project.xml", '<project dir="/d"><files_3d>'
                         '<csvfile type="imgrab">prj:/analog.csv</csvfile></files_3d></project>')
        archive.writestr(zipfile.ZipInfo("pfs/blob.bin", (2020, 5, 6, 7, 8, 10)), blob,
                         compress_type=zipfile.ZIP_DEFLATED)
        archive.writestr("pfs/empty/", b"")
    with zipfile.ZipFile(path) as archive:
        before = {i.filename: (archive.read(i), i.compress_type, i.date_time)
                  for i in archive.infolist() if i.filename != "project.xml"}

    p = ProjectFile(path)
    p.set_data_files(["a-0001_0.out"])
    p.save_project()
    p.save_project(str(tmp_path / "copy"))
    for target in (path, str(tmp_path / "copy.y3d")):
        with zipfile.ZipFile(target) as archive:
            assert archive.testzip() is None
            names = archive.namelist()
            assert names[0] == "project.xml" and names.count("project.xml") == 1
            after = {i.filename: (archive.read(i), i.compress_type, i.date_time)
                     for i in archive.infolist() if i.filename != "project.xml"}
        assert after == before
        reloaded = ProjectFile(target)
        assert reloaded.get_data_files() == ["a-0001_0.out"]
        assert reloaded.get_analog_data_csv() == {"header": ["t", "force"], "t": ["0", "1"],
                                                   "force": ["1.5", "2.5"]}


@pytest.mark.skipif(os.name == "nt", reason="POSIX links and modes")
def test_save_through_symlink_replaces_the_linked_file(tmp_path):
    real = project(tmp_path, BOTH, name="real.y3d")
    link = tmp_path / "link.y3d"
    link.symlink_to(real)
    p = ProjectFile(str(link))
    p.set_data_files(["via-link"])
    p.save_project()
    assert link.is_symlink()
    assert ProjectFile(real).get_data_files()[-1] == "via-link"


@pytest.mark.skipif(os.name == "nt", reason="POSIX links and modes")
def test_save_keeps_file_mode(tmp_path):
    path = project(tmp_path, BOTH)
    os.chmod(path, 0o640)
    ProjectFile(path).save_project()
    assert os.stat(path).st_mode & 0o777 == 0o640


def snapshot(path):
    with open(path, "rb") as f:
        return f.read()


def test_failed_save_into_directory_leaves_nothing(tmp_path):
    path = project(tmp_path, BOTH)
    original = snapshot(path)
    (tmp_path / "taken.y3d").mkdir()
    p = ProjectFile(path)
    p.set_data_files(["x"])
    with pytest.raises(OSError):
        p.save_project(str(tmp_path / "taken.y3d"))
    assert sorted(os.listdir(str(tmp_path))) == ["p.y3d", "taken.y3d"]
    assert os.listdir(str(tmp_path / "taken.y3d")) == []
    assert snapshot(path) == original


def test_failed_save_into_missing_folder(tmp_path):
    path = project(tmp_path, BOTH)
    with pytest.raises(FileNotFoundError):
        ProjectFile(path).save_project(str(tmp_path / "nowhere" / "p.y3d"))
    assert os.listdir(str(tmp_path)) == ["p.y3d"]


def test_failure_midway_leaves_original_intact(tmp_path, monkeypatch):
    path = project(tmp_path, BOTH, **{"pfs/a.csv": "a\n1\n"})
    original = snapshot(path)

    class Failing(zipfile.ZipFile):
        def writestr(self, *args, **kwargs):
            super().writestr(*args, **kwargs)
            raise OSError("disk full")

    p = ProjectFile(path)
    p.set_data_files(["changed"])
    monkeypatch.setattr(dodid, "ZipFile", Failing)
    raises_text(OSError, "disk full", p.save_project)
    assert snapshot(path) == original
    assert os.listdir(str(tmp_path)) == ["p.y3d"]


def test_corrupt_member_fails_save_without_damage(tmp_path):
    path = project(tmp_path, BOTH, **{"pfs/a.csv": "a,b\n" * 100})
    raw = bytearray(snapshot(path))
    at = raw.index(b"a,b\n" * 10)
    raw[at] ^= 0x20  # CRC of the member no longer matches
    with open(path, "wb") as f:
        f.write(raw)
    original = bytes(raw)
    p = ProjectFile(path)
    with pytest.raises(zipfile.BadZipFile):
        p.save_project()
    assert snapshot(path) == original
    assert os.listdir(str(tmp_path)) == ["p.y3d"]


class UnreadableOs(types.ModuleType):
    """The os module, but reading the one named file is denied (the tests
    may run as root, whom file modes do not stop)."""

    def __init__(self, refused):
        super().__init__("os")
        self.refused = refused

    def __getattr__(self, name):
        return getattr(os, name)

    def open(self, path, flags, *args):
        if path == self.refused and not flags & (os.O_WRONLY | os.O_RDWR):
            raise PermissionError(errno.EACCES, "Permission denied", path)
        return os.open(path, flags, *args)


def test_unreadable_own_archive_fails_the_save(tmp_path, monkeypatch):
    # Its other members cannot be carried over: saving without them would
    # drop them from the project without a word.
    path = project(tmp_path, BOTH, **{"pfs/a.csv": "a\n1\n"})
    original = snapshot(path)
    p = ProjectFile(path)
    monkeypatch.setattr(dodid, "os", UnreadableOs(path))
    with pytest.raises(PermissionError):
        p.save_project()
    assert snapshot(path) == original
    assert os.listdir(str(tmp_path)) == ["p.y3d"]


def test_save_over_non_archive_replaces_it(tmp_path):
    path = tmp_path / "junk.y3d"
    p = ProjectFile(str(path))  # does not exist yet: created in memory
    path.write_bytes(b"junk")
    p.save_project()
    with zipfile.ZipFile(str(path)) as archive:
        assert archive.namelist() == ["project.xml"]


def test_save_refusals(tmp_path):
    p = ProjectFile(str(tmp_path / "s.y3d"))
    p.project_file = None
    raises_text(AttributeError, NOT_INIT, p.save_project)
    raises_text(AttributeError, NOT_INIT, p.save_project, str(tmp_path / "x.y3d"))
    p.project_file = 5
    raises_text(TypeError, "Expected str, got int", p.save_project)
    assert os.listdir(str(tmp_path)) == []


# ---- start points ------------------------------------------------------------

def startpoint_project(tmp_path, body, dir_attr=' dir="/proj"'):
    xml = ('<project%s><files_3d><reference>ref.tif</reference></files_3d>'
           '<projectaois lri="projectaois">%s</projectaois></project>' % (dir_attr, body))
    return ProjectFile(project(tmp_path, xml))


@pytest.mark.parametrize(
    "body, first_names, added",
    [
        ("", [], ["startpoint_3d", "startpoint_3d_0", "startpoint_3d_1"]),
        ('<startpoint lri="startpoint"/>', ["startpoint"], ["startpoint_0", "startpoint_1"]),
        ('<startpoint lri="startpoint_0"/>', ["startpoint_0"], ["startpoint", "startpoint_1"]),
        ('<startpoint_3d lri="startpoint_3d_2"/>', ["startpoint_3d_2"], ["startpoint_3d", "startpoint_3d_0"]),
        ('<startpoint_2d lri="A"/><startpoint lri="B"/>', ["B", "A"], ["startpoint", "startpoint_0"]),
        ('<startpoint_3d lri="C"/><startpoint lri="startpoint_3d"/>', ["startpoint_3d", "C"],
         ["startpoint_3d_0"]),
    ],
)
def test_startpoint_names(tmp_path, body, first_names, added):
    p = startpoint_project(tmp_path, body)
    names = p.get_startpoints()
    assert names == first_names and p.get_startpoints() is names and p.startpoint_list is names
    assert [p.add_startpoint() for _ in added] == added
    assert names == first_names + added


def test_names_appended_to_the_cache_count_as_taken(tmp_path):
    p = startpoint_project(tmp_path, "")
    p.get_startpoints().extend(["startpoint_3d", "startpoint_3d_0"])
    assert p.add_startpoint() == "startpoint_3d_1"


def test_add_startpoint_builds_cache_and_get_checks_type(tmp_path):
    p = startpoint_project(tmp_path, "")
    assert p.add_startpoint() == "startpoint_3d"
    assert p.startpoint_list == ["startpoint_3d"]
    p.startpoint_list = ("x",)
    raises_text(TypeError, "Expected list, got tuple", p.get_startpoints)


@pytest.mark.parametrize(
    "position, du, dv, exc, message",
    [
        ((1, 2, 3), (0, 0), (0, 0), ValueError, "position must be a tuple or list of size 2"),
        ("ab", (0, 0), (0, 0), TypeError, "position must be a tuple or list of size 2"),
        (["a", 1], (0, 0), (0, 0), TypeError, "position coordinates must be numbers"),
        ((1, 2), [1], (0, 0), ValueError, "du must be a tuple or list of size 2"),
        ((1, 2), None, (0, 0), TypeError, "du must be a tuple or list of size 2"),
        ((1, 2), (0, None), (0, 0), TypeError, "du coordinates must be numbers"),
        ((1, 2), (0, 0), {0: 1, 1: 2}, TypeError, "dv must be a tuple or list of size 2"),
        ((1, 2), (0, 0), (0, "1"), TypeError, "dv coordinates must be numbers"),
        ("abc", (0,), (0, 0), TypeError, "position must be a tuple or list of size 2"),
    ],
)
def test_guess_argument_checks(tmp_path, position, du, dv, exc, message):
    p = startpoint_project(tmp_path, "")
    name = p.add_startpoint()
    before = etree.tostring(p.root)
    with pytest.raises(exc) as info:
        p.set_startpoint_guess(name, "ref.tif", position, du, dv)
    assert str(info.value) == message
    assert etree.tostring(p.root) == before


def test_guess_refusals_leave_tree_alone(tmp_path):
    p = startpoint_project(tmp_path, "")
    before = etree.tostring(p.root)
    raises_text(AttributeError, "The startpoint is not in the project. Use add_startpoint first",
                p.set_startpoint_guess, "nope", "ref.tif", (0, 0), (0, 0), (0, 0))
    assert p.startpoint_list == []
    assert etree.tostring(p.root) == before

    p = startpoint_project(tmp_path, '<startpoint lri="s"/>', dir_attr="")
    before = etree.tostring(p.root)
    raises_text(ValueError, "Project does not contain directory parameter.",
                p.set_startpoint_guess, "s", "ref.tif", (0, 0), (0, 0), (0, 0))
    assert etree.tostring(p.root) == before

    p = ProjectFile(project(tmp_path, '<project dir="/d"/>'))
    raises_text(AttributeError, "The project does not have a reference image",
                p.set_startpoint_guess, "s", "ref.tif", (0, 0), (0, 0), (0, 0))
    assert p.startpoint_list is None


def test_guess_round_trip_through_save(tmp_path):
    path = project(tmp_path, '<project dir="/proj"><files_3d><reference>ref.tif</reference></files_3d></project>')
    p = ProjectFile(path)
    name = p.add_startpoint()
    p.set_startpoint_guess(name, "ref.tif", (100.5, 200), (1.0, 0.0), (0.0, 1.0))
    p.set_startpoint_guess(name, "def_1.tif", [3, 4.25], [True, 0], [1e-05, -2])
    p.set_startpoint_guess(name, "def_1.tif", [5, 6], [0, 0], [0, 0])
    unsaved = p.add_startpoint()
    p.save_project()

    root = etree.fromstring(saved_xml(path))
    projectaois = root.find("projectaois")
    assert projectaois.attrib == {"lri": "projectaois"}
    (sp,) = projectaois.findall("startpoint")
    assert list(sp.attrib.items()) == [("lri", "startpoint_3d"), ("ref_img", os.path.join("/proj", "ref.tif"))]
    guesses = sp.findall("guess")
    assert [list(g.attrib.items()) for g in guesses] == [
        [("img", "ref.tif"), ("score", "-1"), ("type", "ref")],
        [("img", "def_1.tif"), ("score", "-1"), ("type", "user")],
    ]
    assert guesses[0].text == "100.5 200 1.0 0.0 0.0 1.0"
    assert guesses[1].text == "5 6 0 0 0 0"

    reloaded = ProjectFile(path)
    assert reloaded.get_startpoints() == ["startpoint_3d"]
    assert unsaved not in reloaded.get_startpoints()
    reloaded.set_startpoint_guess("startpoint_3d", "def_2.tif", (1, 2), (3, 4), (5, 6))
    assert len(reloaded.root.findall("projectaois/startpoint/guess")) == 3


def test_guess_uses_matching_element_of_later_tag(tmp_path):
    body = ('<startpoint lri="s"><guess img="a" score="0" type="user">x</guess>'
            '<guess img="a">y</guess></startpoint><startpoint_2d lri="s"/>')
    p = startpoint_project(tmp_path, body)
    p.get_startpoints()
    p.set_startpoint_guess("s", "a", (1, 1), (0, 0), (0, 0))
    first, second = p.root.find("projectaois/startpoint").findall("guess")
    assert (first.text, second.text) == ("x", "y")
    (guess,) = p.root.find("projectaois/startpoint_2d").findall("guess")
    assert guess.text == "1 1 0 0 0 0" and "ref_img" not in p.root.find("projectaois/startpoint_2d").keys()
    # Within one element the last guess of the image is the one updated.
    p.set_startpoint_guess("s", "a", (2, 2), (0, 0), (0, 0))
    p.root.find("projectaois/startpoint_2d").tag = "other"
    p.set_startpoint_guess("s", "a", (3, 3), (0, 0), (0, 0))
    assert (first.text, second.text) == ("x", "3 3 0 0 0 0")
    assert second.get("score") == "-1" and second.get("type") == "user"


# ---- analog data CSV ---------------------------------------------------------

def csv_project(tmp_path, csvfiles, members, name="a.y3d"):
    xml = '<project dir="/d">%s</project>' % csvfiles
    return ProjectFile(project(tmp_path, xml, name=name, **members))


CSV = 'time,"force, N",ch3\n0.0,1.5,a\n0.1,"2,5"\n0.2,3.5,c,extra\n\n0.3,4.5,d\n'


def test_analog_csv_by_column(tmp_path):
    p = csv_project(tmp_path, '<files_3d><csvfile type="imgrab">prj:/analog/data.csv</csvfile></files_3d>',
                    {"pfs/analog/data.csv": CSV})
    result = p.get_analog_data_csv()
    assert list(result) == ["header", "time", "force, N", "ch3"]
    assert result["header"] == ["time", "force, N", "ch3"]
    assert result["time"] == ["0.0", "0.1", "0.2", "0.3"]
    assert result["force, N"] == ["1.5", "2,5", "3.5", "4.5"]
    assert result["ch3"] == ["a", None, "c", "d"]
    assert all(type(v) is str for v in result["time"])


@pytest.mark.parametrize(
    "csvfiles, members, expected",
    [
        ("<files/>", {}, None),
        ("<files_3d><csvfile>prj:/x.csv</csvfile></files_3d>", {"pfs/x.csv": "a\n1\n"}, None),
        ('<files_3d><csvfile type="other">prj:/x.csv</csvfile></files_3d>', {"pfs/x.csv": "a\n1\n"}, None),
        ('<files_2d><csvfile type="imgrab">x.csv</csvfile></files_2d>', {"x.csv": "a,b\n"},
         {"header": ["a", "b"], "a": [], "b": []}),
        ('<files><csvfile type="imgrab">prj:/1.csv</csvfile></files>'
         '<files_3d><csvfile type="imgrab">prj:/2.csv</csvfile></files_3d>',
         {"pfs/1.csv": "a\n1\n", "pfs/2.csv": "a\n2\n"}, {"header": ["a"], "a": ["2"]}),
        ('<files><csvfile type="x">prj:/1.csv</csvfile><csvfile type="imgrab">prj:/2.csv</csvfile></files>',
         {"pfs/2.csv": "a\n2\n"}, {"header": ["a"], "a": ["2"]}),
        ('<files><csvfile type="imgrab">h.csv</csvfile></files>', {"h.csv": "x,header\n1,2\n3,4\n"},
         {"header": ["2", "4"], "x": ["1", "3"]}),
        ('<files><csvfile type="imgrab">d.csv</csvfile></files>', {"d.csv": "a,a\n1,2\n"},
         {"header": ["a", "a"], "a": ["2", "2"]}),
    ],
)
def test_analog_csv_cases(tmp_path, csvfiles, members, expected):
    assert csv_project(tmp_path, csvfiles, members).get_analog_data_csv() == expected


@pytest.mark.parametrize(
    "member, data, context",
    [
        ("pfs/x.csv", "", AttributeError),
        ("pfs/other.csv", "a\n1\n", KeyError),
        ("pfs/x.csv", b"a\n\xff\xfe\n", UnicodeDecodeError),
    ],
)
def test_analog_csv_unreadable(tmp_path, member, data, context):
    p = csv_project(tmp_path, '<files><csvfile type="imgrab">prj:/x.csv</csvfile></files>', {member: data})
    with pytest.raises(ValueError) as info:
        p.get_analog_data_csv()
    assert str(info.value) == "Could not process " + p.project_file
    assert isinstance(info.value.__context__, context)
    if context is AttributeError:
        assert str(info.value.__context__) == "Expected the csv to have a header"


def test_analog_csv_follows_project_file(tmp_path):
    p = csv_project(tmp_path, '<files><csvfile type="imgrab">prj:/x.csv</csvfile></files>',
                    {"pfs/x.csv": "a\n1\n"})
    write_archive(tmp_path / "b.y3d", {"pfs/x.csv": "a\n2\n"})
    p.set_project_file_name(str(tmp_path / "b.y3d"))
    assert p.get_analog_data_csv()["a"] == ["2"]
    p.set_project_file_name(str(tmp_path / "gone.y3d"))
    raises_text(ValueError, "Could not process " + str(tmp_path / "gone.y3d"), p.get_analog_data_csv)
    p.project_file = None
    raises_text(AttributeError, "Project file is not initialized", p.get_analog_data_csv)


def test_analog_csv_without_text(tmp_path):
    p = csv_project(tmp_path, '<files><csvfile type="imgrab"/></files>', {})
    raises_text(IndexError, "list index out of range", p.get_analog_data_csv)
