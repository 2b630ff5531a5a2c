-- 2-D arrays of strings: 20 rounds of a 30 x 30 table of two-letter codes
-- written, then read back: the codes equal to their mirror cell counted and
-- the letters' codes summed.
function run()
  local codes = {}
  for i = 1, 30 do codes[i] = {} end
  local s = 0
  for r = 1, 20 do
    for i = 1, 30 do
      for j = 1, 30 do
        codes[i][j] = string.char(65 + (i + j + r) % 26) .. string.char(97 + (i * j) % 26)
      end
    end
    for i = 1, 30 do
      for j = 1, 30 do
        if codes[i][j] == codes[j][i] then
          s = s + 1
        end
        s = s + codes[i][j]:byte(1) + codes[i][j]:byte(2)
      end
    end
  end
  return s
end
if not BENCH then print(run()) end
