# Renders material previews as a host shows them while the user edits a material: a red, a blue
# and a checker-textured material, each on the preview ball, through the extension's private
# headless renderer. Copies them to OUT_FOLDER (default ".") as preview-red.jpg,
# preview-blue.jpg and preview-checker.jpg, and prints their paths.
#
#   ruby -I build/release/lib -I samples/ruby samples/ruby/preview_materials.rb [OUT_FOLDER]
#
# with the renderer on PATH and XDG_DATA_DIRS naming build/release/share, as scripts/run.sh
# sets them.
require "host_objects"
require "KorvaneRubyExtension"
require "fileutils"
require "zlib"

include KorvaneRubyExtension

# Only keeps a renderer that never saves from hanging the script.
RENDER_LIMIT_SECONDS = 300

# An opaque 8-bit RGB PNG of rows of [r, g, b] pixels, the first row at the top.
def write_png(path, rows)
  chunk = lambda do |type, data|
    [data.bytesize].pack("N") + type + data + [Zlib.crc32(type + data)].pack("N")
  end
  header = [rows.first.size, rows.size, 8, 2, 0, 0, 0].pack("NNCCCCC")
  raw = rows.map { |row| "\0" + row.flatten.pack("C*") }.join
  File.binwrite(path, "\x89PNG\r\n\x1a\n".b + chunk.call("IHDR", header) +
                      chunk.call("IDAT", Zlib::Deflate.deflate(raw)) + chunk.call("IEND", ""))
  path
end

# 8 x 8 cells of 8 x 8 pixels, dark and bright.
def checker_board(path)
  rows = Array.new(64) do |y|
    Array.new(64) { |x| ((x / 8) + (y / 8)).even? ? [30, 30, 30] : [230, 230, 230] }
  end
  write_png(path, rows)
end

# The preview file holds the placeholder picture until the renderer has saved its image over it;
# a whole JPEG ends with its end-of-image marker.
def image_written?(path, placeholder)
  data = File.binread(path)
  data != placeholder && data.end_with?("\xFF\xD9".b)
rescue Errno::ENOENT
  false
end

def wait_for_image(path, placeholder)
  deadline = Process.clock_gettime(Process::CLOCK_MONOTONIC) + RENDER_LIMIT_SECONDS
  until image_written?(path, placeholder)
    raise "no preview image at #{path}" if Process.clock_gettime(Process::CLOCK_MONOTONIC) > deadline

    sleep 0.05
  end
end

out = File.expand_path(ARGV.fetch(0, "."))
FileUtils.mkdir_p(out)
checker = checker_board(File.join(out, "checker.png"))
materials = {
  "red" => KVMaterialSettings.new(colour: [0.8, 0.05, 0.05]),
  "blue" => KVMaterialSettings.new(colour: [0.05, 0.1, 0.8]),
  "checker" => KVMaterialSettings.new(diffuse_map: checker),
}
gamma = KVGammaSettings.new(input: 2.2, output: 1.0, display: 2.2)
placeholder = File.binread(File.join(KorvaneRubyExtension.KorvaneGetInstallationPath(),
                                     "Plugins/Korvane/Default_Intermediate.jpg"))

KorvaneMaterialPreviewInitialize()
begin
  materials.each do |name, material|
    preview = KorvaneMaterialPreviewRender(material, gamma)
    # Each preview removes the one before it: keep a copy once it is written.
    wait_for_image(preview, placeholder)
    copy = File.join(out, "preview-#{name}.jpg")
    FileUtils.cp(preview, copy)
    puts copy
  end
ensure
  KorvaneMaterialPreviewTerminate()
end
