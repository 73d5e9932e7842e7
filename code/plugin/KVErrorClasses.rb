# The exception classes the Korvane extension raises by name.
class KVIOError < StandardError; end
class KVUserCancelledException < StandardError; end
class KVInvalidResolutionError < StandardError; end
class KVFileAccessError < StandardError; end
class KVUnknownException < StandardError; end
