-- 2-D arrays: 20 rounds of a[i][j] = i * j + r over 100 x 100, then the sum.
function run()
  local a = {}
  for i = 1, 100 do a[i] = {} end
  local s = 0
  for r = 1, 20 do
    for i = 1, 100 do
      local row = a[i]
      for j = 1, 100 do
        row[j] = i * j + r
      end
    end
    for i = 1, 100 do
      local row = a[i]
      for j = 1, 100 do
        s = s + row[j]
      end
    end
  end
  return s
end
if not BENCH then print(run()) end
