"""What an HDF5 container holds, described with h5py alone, and numbered
data sets whose bytes differ all through, for the tests of saves into
containers: a save may change the one key it writes and nothing else."""
import hashlib

import h5py
import numpy as np

import datafile_format as fmt


def entry_bytes(number, values):
    """The bytes of data set `number`: one AOI of `values` float values,
    all of them drawn from a generator seeded with the number, so that bytes
    of two different entries never match over any stretch."""
    rng = np.random.default_rng(number)
    cols = 100
    rows = max(1, values // cols)
    aoi = {"rows": rows, "cols": cols,
           "vars": [(0, "v", "", rng.standard_normal(rows * cols).astype(np.float32))]}
    return fmt.write("ref.tif", "entry %d" % number, [aoi], "null")


def save_entry(path, key, number, values):
    """Saves data set number (entry_bytes) under key of the container at path."""
    from vudiza.dodid import dodid
    ds = dodid.NefDataSet()
    ds.load_from_data(entry_bytes(number, values), None)
    ds.save(path + ":out:" + key)


def dataset_bytes(path):
    """The bytes stored for the file's datasets, each counted once."""
    total = 0
    with h5py.File(path, "r") as f:
        def visit(name, info):
            nonlocal total
            if info.type == h5py.h5o.TYPE_DATASET:
                total += h5py.h5o.open(f.id, name).get_storage_size()
        h5py.h5o.visit(f.id, visit, info=True)
    return total


def _attributes(obj):
    described = {}
    for name in obj.attrs:
        attribute = obj.attrs.get_id(name)
        value = obj.attrs[name]
        if isinstance(value, np.ndarray):
            value = value.tolist()
        described[name] = (str(attribute.dtype), attribute.shape, repr(value))
    return described


def contents(path, skip=()):
    """{link path: description} of every link in the file, reached through
    the groups, and of the root and the user block; the links named in skip
    ("out/0001") are left out. An object several hard links share is
    described once, under the first of its paths in name order; the others
    name that path."""
    described = {}
    first_path = {}
    with h5py.File(path, "r") as f:
        described["/"] = ("root", _attributes(f), f.userblock_size)
        with open(path, "rb") as raw:
            described["user block"] = raw.read(f.userblock_size)

        def visit(name, link):
            if name in skip:
                return
            if isinstance(link, h5py.SoftLink):
                described[name] = ("soft", link.path)
            elif isinstance(link, h5py.ExternalLink):
                described[name] = ("external", link.filename, link.path)
            else:
                obj = f[name]
                address = h5py.h5o.get_info(obj.id).addr
                if address in first_path:
                    described[name] = ("same as", first_path[address])
                    return
                first_path[address] = name
                if isinstance(obj, h5py.Dataset):
                    data = hashlib.sha1(obj[()].tobytes()).hexdigest() if obj.size else ""
                    described[name] = ("dataset", str(obj.dtype), obj.shape, obj.chunks, obj.compression,
                                       data, _attributes(obj))
                elif isinstance(obj, h5py.Group):
                    described[name] = ("group", _attributes(obj))
                else:
                    described[name] = ("datatype", str(obj.dtype), _attributes(obj))

        f.visititems_links(visit)
    return described


def rich_container(path, userblock=0):
    """A container whose every kind of object, link and attribute a rewrite
    must carry over: root attributes of several types, group "out" with five
    data sets, a group outside it, hard links shared by two groups, soft and
    external links, a compressed dataset, a committed datatype and an empty
    attribute; with a user block of that many bytes."""
    with h5py.File(path, "w", userblock_size=userblock) as f:
        f.attrs["title"] = "test series"
        f.attrs["scale"] = np.arange(3, dtype=np.float64)
        f.attrs.create("names", data=["a", "bb"], dtype=h5py.string_dtype())
        f.attrs["fixed"] = np.bytes_("fixed text")
        f.attrs["pair"] = np.array((1, 2.5), dtype="i4,f8")
        f.attrs["nothing"] = h5py.Empty("f4")
        out = f.create_group("out")
        out.attrs["camera"] = 2
        for k in range(5):
            out.create_dataset("%04d" % k, data=np.frombuffer(entry_bytes(1000 + k, 500), dtype=np.uint8))
        other = f.create_group("analysis/strain")
        other.attrs["window"] = 15
        other["shared"] = out["0001"]
        other.create_dataset("field", data=np.arange(5000, dtype=np.float32), compression="gzip", chunks=(500,))
        out["latest"] = h5py.SoftLink("/out/0004")
        f["elsewhere"] = h5py.ExternalLink("other.h5", "/data")
        f["record"] = np.dtype([("x", "<f4"), ("y", "<f4")])
    if userblock:
        with open(path, "r+b") as raw:
            raw.write(bytes(range(256)) * (userblock // 256))
    return str(path)
