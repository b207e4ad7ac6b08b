# (empty until this class is built)
