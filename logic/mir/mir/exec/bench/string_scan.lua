-- String scanning: three order lines in turn, each split at its commas with
-- find and sub and its fields joined again with ";" by ..; the lengths of
-- the joined texts and the field counts summed over 100000 lines.
function run()
  local lines = {"4711,customer ab,12.50,EUR,shipped", "4712,customer cd,7.25,USD,open,urgent",
                 "4713,customer efg,120.00,EUR,held"}
  local s = 0
  for k = 1, 100000 do
    local rest = lines[k % 3 + 1]
    local joined, fields = "", 0
    local p = rest:find(",", 1, true)
    while p do
      local field = rest:sub(1, p - 1)
      joined = joined .. field .. ";"
      rest = rest:sub(p + 1)
      fields = fields + 1
      p = rest:find(",", 1, true)
    end
    joined = joined .. rest
    s = s + #joined + fields
  end
  return s
end
if not BENCH then print(run()) end
